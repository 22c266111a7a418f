// The prune_edges step: the edges of one type for which the predicate holds
// (non-zero or NaN) are removed; every other edge stays.
#include <algorithm>

#include "core/engine/flow_exec/flow_expr_evaluator.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/flow_exec/transforms.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> prune_edges(const flow::TransformIR::PruneEdges& step,
                                                   const graph::BeliefGraph& graph,
                                                   const ApplyContext& context,
                                                   FlowExprEvaluator& evaluator) {
  ClassifiedEdges split = classify_edges(graph, step.edge_type);
  std::ranges::sort(split.candidates);
  run_limits::Poller poll;
  for (graph::EdgeId edge : split.candidates) {
    NIVOREL_TRY(poll());
    NIVOREL_ASSIGN_OR_RETURN(double value,
                             evaluator.eval_prune_predicate(context.flow_name, context.graph_name,
                                                            context.position, step.predicate,
                                                            graph, edge));
    // Exactly zero (either sign) keeps the edge; NaN removes it.
    if (value == 0.0) split.keep.push_back(edge);
  }
  std::ranges::sort(split.keep);
  return rebuild_pruned_graph(graph, split.keep);
}

}  // namespace nivorel::engine::flow_exec
