// The prune_edges step: the edges of one type for which the predicate holds
// (non-zero or NaN) are removed; every other edge stays.
#include <algorithm>
#include <span>
#include <vector>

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
  // The predicate is evaluated a batch of edges at a time; a batch it does
  // not answer whole is evaluated edge by edge, which gives the exact
  // values and the first error. Either way each edge is polled for before
  // its value is used, in id order (a batch only reads the graph).
  std::vector<double> scratch(predicate.batch_scratch());
  const std::span<const graph::EdgeId> candidates(split.candidates);
  for (std::size_t first = 0; first < candidates.size(); first += expr_eval::PrunePredicate::kBatchEdges) {
    const auto batch = candidates.subspan(first, std::min(expr_eval::PrunePredicate::kBatchEdges,
                                                          candidates.size() - first));
    const bool batched = !scratch.empty() && predicate.eval_batch(graph, batch, scratch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      NIVOREL_TRY(poll());
      double value = 0.0;
      if (batched) {
        value = scratch[i];
      } else {
        NIVOREL_ASSIGN_OR_RETURN(value, predicate.eval(graph, batch[i]));
      }
      // Exactly zero (either sign) keeps the edge; NaN removes it.
      if (value == 0.0) split.keep.push_back(batch[i]);
    }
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
