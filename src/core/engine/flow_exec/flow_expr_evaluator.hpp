// How the flow driver evaluates flow-level expressions: metric expressions
// and prune_edges predicates. Two implementations give the same value and
// the same error for every expression:
//   - InterpreterFlowExprEvaluator (here): raises the expression to tree
//     form and walks it on every request; no state.
//   - LoweredExprEvaluator (lowered_evaluator.hpp): the same, except that
//     an expression requested often enough within one run is lowered into a
//     register program and run from then on.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/metrics/metric_registry.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::engine::graph {
class BeliefGraph;
}

namespace nivorel::engine::flow_exec {

class FlowExprEvaluator {
 public:
  virtual ~FlowExprEvaluator() = default;

  // The value of metric `metric_name` of flow `flow_name` on `graph`.
  [[nodiscard]] virtual errors::ExecResult<double> eval_metric_expr(std::string_view flow_name,
                                                                    std::string_view metric_name,
                                                                    const expr::ExprIR& expression,
                                                                    const graph::BeliefGraph& graph,
                                                                    const metrics::MetricRegistry& registry,
                                                                    const metrics::MetricVariables& variables) = 0;

  // The value of the predicate of the prune_edges transform at 0-based
  // `position` of graph `graph_name`'s pipeline, for candidate `edge`.
  [[nodiscard]] virtual errors::ExecResult<double> eval_prune_predicate(std::string_view flow_name,
                                                                        std::string_view graph_name,
                                                                        std::uint64_t position,
                                                                        const expr::ExprIR& predicate,
                                                                        const graph::BeliefGraph& graph,
                                                                        graph::EdgeId edge) = 0;
};

// Tree interpretation of the two kinds of expression; the names and the
// position are not used.
[[nodiscard]] errors::ExecResult<double> interpret_metric_expr(const expr::ExprIR& expression,
                                                               const graph::BeliefGraph& graph,
                                                               const metrics::MetricRegistry& registry,
                                                               const metrics::MetricVariables& variables);
[[nodiscard]] errors::ExecResult<double> interpret_prune_predicate(const expr::ExprIR& predicate,
                                                                   const graph::BeliefGraph& graph,
                                                                   graph::EdgeId edge);

class InterpreterFlowExprEvaluator final : public FlowExprEvaluator {
 public:
  errors::ExecResult<double> eval_metric_expr(std::string_view flow_name, std::string_view metric_name,
                                              const expr::ExprIR& expression, const graph::BeliefGraph& graph,
                                              const metrics::MetricRegistry& registry,
                                              const metrics::MetricVariables& variables) override;
  errors::ExecResult<double> eval_prune_predicate(std::string_view flow_name, std::string_view graph_name,
                                                  std::uint64_t position, const expr::ExprIR& predicate,
                                                  const graph::BeliefGraph& graph, graph::EdgeId edge) override;
};

}  // namespace nivorel::engine::flow_exec
