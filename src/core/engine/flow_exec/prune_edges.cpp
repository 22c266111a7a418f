// The prune_edges step: the edges of one type for which the predicate holds
// (non-zero or NaN) are removed; every other edge stays.
#include <algorithm>
#include <span>

#include "core/engine/flow_exec/pruned_graph.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// Ascending; base order is usually id order already, and the check is
// cheaper than a sort of a sorted list.
void sort_ids(std::span<graph::EdgeId> ids) {
  if (!std::ranges::is_sorted(ids)) std::ranges::sort(ids);
}

}  // namespace

errors::ExecResult<graph::BeliefGraph> prune_edges(const flow::TransformIR::PruneEdges& step,
                                                   const expr_eval::PrunePredicate& predicate,
                                                   graph::BeliefGraph graph) {
  ClassifiedEdges split = classify_edges(graph, step.edge_type);
  sort_ids(split.candidates);
  const auto others = static_cast<std::ptrdiff_t>(split.keep.size());
  run_limits::Poller poll;
  for (graph::EdgeId edge : split.candidates) {
    NIVOREL_TRY(poll());
    NIVOREL_ASSIGN_OR_RETURN(double value, predicate.eval(graph, edge));
    // Exactly zero (either sign) keeps the edge; NaN removes it.
    if (value == 0.0) split.keep.push_back(edge);
  }
  // The kept candidates are ascending already: sorting the other edges
  // and merging the two runs orders the whole list.
  const auto middle = split.keep.begin() + others;
  sort_ids(std::span<graph::EdgeId>(split.keep.begin(), middle));
  std::inplace_merge(split.keep.begin(), middle, split.keep.end());
  // A graph no other graph shares loses its edges where it is; a shared one
  // is left to its sharers and a new graph is built.
  if (graph.base_is_shared()) return rebuild_pruned_graph(graph, split.keep);
  NIVOREL_TRY(graph.keep_only_edges(split.keep));
  return graph;
}

}  // namespace nivorel::engine::flow_exec
