#include "core/metrics/node_expr.hpp"

#include "core/metrics/messages.hpp"

namespace nivorel::metrics {

using engine::errors::ExecError;
using engine::errors::ExecResult;

std::optional<double> MetricExprContext::resolve_var(std::string_view name) const {
  if (name == "value") return value_;
  if (name == "node") return std::nullopt;
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

ExecError MetricExprContext::field_access(const ast::ExprAst::Field& /*field*/) const {
  return ExecError::validation(util::format(msg::kBareFieldAccess));
}

ExecResult<double> eval_node_expr(const ast::ExprAst& expr, const engine::graph::BeliefGraph& graph,
                                  engine::graph::NodeId node, const MetricVariables& variables,
                                  std::optional<double> value) {
  if (const auto* v = expr.get_if<ast::ExprAst::Var>()) {
    if (v->name == "node") return util::fail(ExecError::validation(util::format(msg::kBareNodeVariable)));
    if (v->name == "value" && !value) {
      return util::fail(ExecError::validation(util::format(msg::kValueOutsideFold)));
    }
  }
  MetricExprContext ctx(value, variables, node);
  return engine::expr_eval::eval_expr_core(expr, graph, ctx);
}

}  // namespace nivorel::metrics
