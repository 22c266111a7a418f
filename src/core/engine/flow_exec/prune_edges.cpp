// The prune_edges step: the edges of one type for which the predicate holds
// (non-zero or NaN) are removed; every other edge stays.
#include <algorithm>

#include "core/engine/flow_exec/prune_expr_context.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/flow_exec/transforms.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> prune_edges(const flow::TransformIR::PruneEdges& step,
                                                   const ast::ExprAst& predicate,
                                                   const graph::BeliefGraph& graph) {
  ClassifiedEdges split = classify_edges(graph, step.edge_type);
  std::ranges::sort(split.candidates);
  for (graph::EdgeId edge : split.candidates) {
    NIVOREL_ASSIGN_OR_RETURN(double value, eval_prune_predicate(predicate, graph, edge));
    // Exactly zero (either sign) keeps the edge; NaN removes it.
    if (value == 0.0) split.keep.push_back(edge);
  }
  std::ranges::sort(split.keep);
  return rebuild_pruned_graph(graph, split.keep);
}

}  // namespace nivorel::engine::flow_exec
