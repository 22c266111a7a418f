// Every message belief propagation reports, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::belief_propagation::msg {

inline constexpr util::Message<0> kMaxIterations{"infer_beliefs: max_iterations must be > 0"};
inline constexpr util::Message<0> kDamping{"infer_beliefs: damping must be in [0, 1)"};
inline constexpr util::Message<0> kTolerance{
    "infer_beliefs: convergence_tolerance must be finite and > 0"};
inline constexpr util::Message<0> kCoupling{"infer_beliefs: coupling_strength must be finite"};
inline constexpr util::Message<0> kInconsistentNeighbors{
    "infer_beliefs: inconsistent neighborhood graph while indexing reverse edges"};
// The edge id in its debug form, EdgeId(n).
inline constexpr util::Message<1> kMissingEdge{
    "infer_beliefs: missing edge {} while writing posterior"};
inline constexpr util::Message<1> kPosteriorTypeChanged{
    "infer_beliefs: edge {} changed posterior type during execution"};
// The slot count the budget allows (counting stops past it), the budget in
// MiB, the bytes per slot, then the largest group: its size, edge type,
// "leaving" or "entering", and the node in debug form.
inline constexpr util::Message<7> kNeighborBudget{
    "infer_beliefs: the neighbour structure needs more than {} slots, more than its working "
    "memory budget of {} MiB at {} bytes per slot; the largest group is the {} independent "
    "edges of type '{}' {} {}"};

}  // namespace nivorel::engine::belief_propagation::msg
