// Loopy sum-product belief propagation over the independent edges of a
// belief graph (the `infer_beliefs` transform).
//
// Model: every independent edge (Beta existence belief) is one binary
// variable (state 0 absent, 1 present) whose unary potential is its own mean
// probability. Two variables are coupled when their edges share a source node
// and an edge type, or a destination node and an edge type, by a factor
// exp(J) for equal states and exp(-J) for different ones (J the coupling
// strength). Edges of competing groups take no part and are left as they are.
//
// Entry point (called by the flow driver's `infer_beliefs` step with a
// default-constructed LoopyBpConfig):
//
//   ExecResult<LoopyBpOutput> run_loopy_belief_propagation_with_config_diagnostics(
//       graph::BeliefGraph graph, const LoopyBpConfig& config
//       [, std::uint64_t working_memory_budget]);
//
// No other graph sees the change: a caller that keeps its graph passes a
// copy (the base is copied before the write), one that is done with it
// moves it in (the base is written where it is). On success the output
// holds the graph, made exclusive, whose independent edges
// carry each variable's propagated presence probability, written into the
// Beta parameters with the edge's total pseudo-count kept, and the
// diagnostics. Not converging within max_iterations is not an error: it is
// reported by `diagnostics.converged == false`.
//
// Errors:
//  - Validation, before any work, for a configuration out of range
//    (messages in belief_propagation/messages.hpp);
//  - Validation when the neighbour structure's working memory (kBytesPerSlot
//    per directed slot) would exceed the budget, by default half the
//    machine's physical memory, which the process's concurrent rule passes
//    and propagations share (run_limits/working_memory.hpp): a hub with very
//    many edges of one type (the structure grows with the square of such a
//    group), or a graph too large for the machine; the message gives the
//    budget, what other runs hold of it, and names the largest group's node
//    (type and instance label) and edge type;
//  - Internal for broken invariants (asymmetric neighbour lists, an edge that
//    vanished or stopped being independent during the call).
//
// Results repeat bit for bit given the same libm `exp` and `log`: every sum
// is evaluated in one fixed order (see sweep.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/run_limits/working_memory.hpp"

namespace nivorel::engine::belief_propagation {

// The values every flow uses are the defaults.
struct LoopyBpConfig {
  std::size_t max_iterations = 32;          // > 0
  double damping = 0.35;                    // in [0, 1)
  double convergence_tolerance = 0.00001;   // finite, > 0
  double coupling_strength = 0.6;           // finite
};

struct LoopyBpDiagnostics {
  std::size_t max_iterations = 0;
  std::size_t iterations_run = 0;          // 0 when propagation did not run
  double final_max_message_delta = 0.0;    // largest change of the last sweep
  std::size_t variable_count = 0;          // independent edges
  std::size_t connected_variable_count = 0;  // with at least one neighbour; 0 when not run
  bool converged = true;                   // also true when propagation did not run

  bool operator==(const LoopyBpDiagnostics&) const = default;
};

struct LoopyBpOutput {
  graph::BeliefGraph graph;
  LoopyBpDiagnostics diagnostics;
};

// Working memory of one directed neighbour slot while messages pass: its
// reverse position (4 bytes), its message and the logarithms of the message
// arriving there (16 bytes each).
inline constexpr std::uint64_t kBytesPerSlot = 36;

// The working memory a call may give its neighbour structure when the
// caller names none: half the machine's physical memory, or half the
// process's address-space limit when that is lower, as for rule matches.
std::uint64_t default_working_memory_budget();

// The graph is taken by value: a caller done with its graph moves it in,
// and the marginals are written into its base without copying it when no
// other graph shares that base.
[[nodiscard]] errors::ExecResult<LoopyBpOutput> run_loopy_belief_propagation_with_config_diagnostics(
    graph::BeliefGraph graph, const LoopyBpConfig& config);
// The same with the neighbour structure's working memory limited to
// `working_memory_budget` bytes.
[[nodiscard]] errors::ExecResult<LoopyBpOutput> run_loopy_belief_propagation_with_config_diagnostics(
    graph::BeliefGraph graph, const LoopyBpConfig& config,
    std::uint64_t working_memory_budget);

// ---- working data of one call, exposed for the steps and their tests ----

// A pair of values by state: [0] absent, [1] present.
struct StatePair {
  double absent;
  double present;
};

// One independent edge as it stood when propagation started. `type` is the
// edge type's symbol in the graph's base (equal symbols, equal texts).
struct EdgeVariable {
  graph::EdgeId edge;
  graph::NodeId src;
  graph::NodeId dst;
  graph::Sym type;
  double alpha;
  double beta;
};

// Neighbour lists in one flat array: variable i's neighbours (ascending, no
// duplicates, never i) are neighbors[offsets[i] .. offsets[i + 1]); index
// s in that array is a "slot". reverse[s] is the slot, in the neighbour's
// list, that holds i: the message travelling the other way. Message passing
// reads offsets and reverse only; `neighbors` may be dropped once reverse
// is built.
struct NeighborLists {
  // The process's working memory reserved for the slots of the lists and
  // the messages, given back when the lists go.
  run_limits::Reservation memory;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> neighbors;
  std::vector<std::uint32_t> reverse;

  std::size_t variable_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::size_t slot_count() const { return offsets.empty() ? 0 : offsets.back(); }
  std::uint32_t begin(std::size_t i) const { return offsets[i]; }
  std::uint32_t end(std::size_t i) const { return offsets[i + 1]; }
};

// Independent edges of a compacted graph, by ascending edge id.
std::vector<EdgeVariable> collect_independent_edge_variables(const graph::BeliefGraph& graph);

// Groups by (node, edge type, role) and links every pair within a group.
// Fails (Validation) when the slots, at kBytesPerSlot each, would need more
// than `working_memory_budget` bytes, or more than the process's other runs
// leave of it (or more than 2^32 - 1 slots); leaves `reverse` empty.
[[nodiscard]] errors::ExecResult<NeighborLists> build_neighbor_lists(
    const graph::BeliefGraph& graph, std::span<const EdgeVariable> variables,
    std::uint64_t working_memory_budget = default_working_memory_budget());

// Fills lists.reverse; Internal error if the lists are not symmetric.
[[nodiscard]] errors::ExecResult<void> build_reverse_neighbor_index(NeighborLists& lists);

// (ln(1 - p), ln p) with p the floored mean probability, clamped.
std::vector<StatePair> build_unary_log_potentials(std::span<const EdgeVariable> variables);

// Presence probability of every variable from the logarithms of the messages
// in receiver order (what run_sweeps leaves in `incoming`).
std::vector<double> compute_marginals_from_logs(std::span<const StatePair> unary,
                                                const NeighborLists& lists,
                                                std::span<const StatePair> incoming);

// Message passing until convergence or max_iterations, starting from and
// ending in `messages` (indexed by slot: messages[s] is what the owner of
// slot s sends to its neighbour there).
// `incoming` holds, in receiver order, the floored logarithms of the message
// arriving at each slot (incoming[t] from messages[reverse[t]]): given for
// the starting messages and left for the final ones. Every sweep computes
// each new message from the previous sweep's messages only (synchronous
// update).
struct SweepResult {
  std::size_t iterations_run = 0;
  double final_max_message_delta = 0.0;
  bool converged = false;
};
SweepResult run_sweeps(std::span<const StatePair> unary, const NeighborLists& lists,
                       const LoopyBpConfig& config, std::vector<StatePair>& messages,
                       std::vector<StatePair>& incoming);

}  // namespace nivorel::engine::belief_propagation
