/*
 * Evaluates flow metric expressions and prune_edges predicates by converting the expression IR
 * back to tree form on every call and passing it to the tree evaluators. The interpreter class
 * only forwards to the two free functions and ignores the flow name, metric name, graph name and
 * position.
 */
#include "core/engine/flow_exec/flow_expr_evaluator.hpp"

#include "core/engine/flow_exec/prune_expr_context.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<double> interpret_metric_expr(const expr::ExprIR& expression, const graph::BeliefGraph& graph,
                                                 const metrics::MetricRegistry& registry,
                                                 const metrics::MetricVariables& variables) {
  // to_ast() runs on each request and nothing is cached between calls.
  return metrics::eval_metric_expr(expression.to_ast(), graph, registry, variables);
}

errors::ExecResult<double> interpret_prune_predicate(const expr::ExprIR& predicate, const graph::BeliefGraph& graph,
                                                     graph::EdgeId edge) {
  // A fresh context is built on every call, so nothing carries over from one candidate edge to the
  // next.
  PruneExprContext ctx(graph, edge);
  return expr_eval::eval_expr_core(predicate.to_ast(), graph, ctx);
}

errors::ExecResult<double> InterpreterFlowExprEvaluator::eval_metric_expr(
    std::string_view /*flow_name*/, std::string_view /*metric_name*/, const expr::ExprIR& expression,
    const graph::BeliefGraph& graph, const metrics::MetricRegistry& registry,
    const metrics::MetricVariables& variables) {
  return interpret_metric_expr(expression, graph, registry, variables);
}

errors::ExecResult<double> InterpreterFlowExprEvaluator::eval_prune_predicate(
    std::string_view /*flow_name*/, std::string_view /*graph_name*/, std::uint64_t /*position*/,
    const expr::ExprIR& predicate, const graph::BeliefGraph& graph, graph::EdgeId edge) {
  return interpret_prune_predicate(predicate, graph, edge);
}

}  // namespace nivorel::engine::flow_exec
