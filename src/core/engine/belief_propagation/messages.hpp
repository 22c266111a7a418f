// Every message belief propagation reports, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::belief_propagation::msg {

inline constexpr util::Message<0> kMaxIterations{"infer_beliefs: max_iterations must be > 0"};
inline constexpr util::Message<0> kDamping{"infer_beliefs: damping must be in [0, 1)"};
inline constexpr util::Message<0> kTolerance{
    "infer_beliefs: convergence_tolerance must be finite and > 0"};
inline constexpr util::Message<0> kCoupling{"infer_beliefs: coupling_strength must be finite"};
// What a propagation was building when memory ran out.
inline constexpr util::Message<0> kPropagating{"propagating beliefs (infer_beliefs)"};
inline constexpr util::Message<0> kInconsistentNeighbors{
    "infer_beliefs: inconsistent neighborhood graph while indexing reverse edges"};
// The edge id in its debug form, EdgeId(n).
inline constexpr util::Message<1> kMissingEdge{
    "infer_beliefs: missing edge {} while writing posterior"};
inline constexpr util::Message<1> kPosteriorTypeChanged{
    "infer_beliefs: edge {} changed posterior type during execution"};
// The slot count the budget allows (counting stops past it), the budget in
// MiB, the bytes per slot, the clause on other runs' share (empty when they
// hold nothing), then the largest group: its size, edge type, "leaving" or
// "entering", and the node (kNodeName).
inline constexpr util::Message<8> kNeighborBudget{
    "infer_beliefs: the neighbour structure needs more than {} slots, more than its working "
    "memory budget of {} MiB at {} bytes per slot{}; the largest group is the {} independent "
    "edges of type '{}' {} {}"};
// A node as evidence names it: its type and instance label. A node without
// a label (made by other means than evidence) is named by its id.
inline constexpr util::Message<2> kNodeName{"{}[\"{}\"]"};

}  // namespace nivorel::engine::belief_propagation::msg
