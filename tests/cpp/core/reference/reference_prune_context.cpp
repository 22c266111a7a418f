/*
 * Supplies the prune-predicate context for the shared expression evaluator. eval_prune_predicate
 * builds a PruneExprContext over the graph and the candidate edge. eval_expr_core then walks the
 * predicate and calls back here for functions and field access. Only prob(edge) and weight(edge)
 * are accepted.
 */
#include "core/engine/expr_eval/messages.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "reference_contexts.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<double> PruneExprContext::eval_function(std::string_view name,
                                                           expr_eval::PositionalArgs positional,
                                                           const std::vector<ast::CallArg>& args,
                                                           const graph::BeliefGraph& /*graph*/) const {
  const builtins::Builtin* fn = builtins::lookup(name, builtins::Context::Prune);
  // Rows in the Prune table other than Prob and Weight get the same message as unknown names.
  if (fn == nullptr || (fn->id != builtins::BuiltinId::Prob && fn->id != builtins::BuiltinId::Weight)) {
    return errors::fail(errors::Validation, expr_eval::msg::kPruneUnsupportedFunction, name);
  }
  if (expr_eval::first_arg_is_named(args)) {
    return errors::fail(errors::Validation, expr_eval::msg::kPruneNoNamedArgs, name);
  }
  if (positional.size() != 1) {
    return errors::fail(errors::Validation, expr_eval::msg::kPruneSinglePositional, name);
  }
  const auto* v = positional[0]->get_if<ast::ExprAst::Var>();
  if (v == nullptr || v->name != "edge") {
    return errors::fail(errors::Validation, expr_eval::msg::kPruneArgumentEdge, name);
  }
  // The values are read from the context's graph_ and edge_; the graph parameter is not used.
  if (fn->id == builtins::BuiltinId::Prob) return graph_.prob_mean(edge_);
  return graph_.edge_weight_expectation(edge_);
}

errors::ExecError PruneExprContext::field_access(const ast::ExprAst::Field& /*field*/) const {
  return errors::error(errors::Validation, expr_eval::msg::kPruneFieldAccess);
}

errors::ExecResult<double> eval_prune_predicate(const ast::ExprAst& predicate, const graph::BeliefGraph& graph,
                                                graph::EdgeId edge) {
  PruneExprContext ctx(graph, edge);
  return expr_eval::eval_expr_core(predicate, graph, ctx);
}

}  // namespace nivorel::engine::flow_exec
