// Flow-level evaluation of metric expressions.
#include <string>
#include <utility>

#include "core/metrics/messages.hpp"
#include "core/metrics/metric_registry.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::metrics {

namespace {

using engine::errors::ExecError;
using engine::errors::ExecResult;

// Every case of the walk is a function of its own that returns straight
// into the caller's result: eval_metric_expr's frame stays small, which
// matters because aggregates nested in a fold's init recurse through it.

[[gnu::noinline]] ExecResult<double> refuse(ExecError error) { return util::fail(std::move(error)); }
// Used for refusals whose message takes no arguments; every refusal is a Validation error.
[[gnu::noinline]] ExecResult<double> refuse(const util::Message<0>& message) {
  return util::fail(ExecError::validation(util::format(message)));
}

// Flow-level names are metric variables only; there is no accumulator here, so `value` resolves
// only if a variable carries that name.
[[gnu::noinline]] ExecResult<double> eval_var(const std::string& name, const MetricVariables& variables) {
  auto it = variables.find(name);
  if (it == variables.end()) return refuse(ExecError::validation(util::format(msg::kUnknownMetricVariable, name)));
  return it->second;
}

[[gnu::noinline]] ExecResult<double> eval_call(const ast::ExprAst::Call& call, const engine::graph::BeliefGraph& graph,
                                               const MetricRegistry& registry, const MetricVariables& variables) {
  // An unknown function is refused before any of its arguments is looked at.
  const MetricFn* fn = registry.find(call.name);
  if (fn == nullptr) return refuse(ExecError::validation(util::format(msg::kUnknownMetricFunction, call.name)));
  // A call's value is returned as it is, finite or not.
  const MetricArgs args = MetricArgs::from_call_args(call.args);
  // The function receives the raw argument expressions and evaluates them itself, in node or flow
  // context as it needs.
  return fn->eval(graph, args, variables);
}

[[gnu::noinline]] ExecResult<double> eval_unary(const ast::ExprAst::Unary& u, const engine::graph::BeliefGraph& graph,
                                                const MetricRegistry& registry, const MetricVariables& variables) {
  // An operand error passes through unchanged; the operator is applied only to a value.
  ExecResult<double> v = eval_metric_expr(*u.expr, graph, registry, variables);
  if (v) *v = expr::apply_unary(u.op, *v);
  return v;
}

[[gnu::noinline]] ExecResult<double> eval_binary(const ast::ExprAst::Binary& b, const engine::graph::BeliefGraph& graph,
                                                 const MetricRegistry& registry, const MetricVariables& variables) {
  // Both operands are always evaluated (no short-circuit); the left one's
  // error comes first.
  NIVOREL_ASSIGN_OR_RETURN(double left, eval_metric_expr(*b.left, graph, registry, variables));
  NIVOREL_ASSIGN_OR_RETURN(double right, eval_metric_expr(*b.right, graph, registry, variables));
  // apply_binary can refuse an operation; that outcome becomes a Validation error with the metric
  // wording of the refusal.
  expr::BinaryOutcome r = expr::apply_binary(b.op, left, right);
  if (!r.ok()) return refuse(ExecError::validation(expr::metric_refusal_message(r)));
  return r.value;
}

}  // namespace

// Dispatches on the expression kind: literals return directly, each other kind goes to its own
// out-of-line helper, and field access and exists are refused.
ExecResult<double> eval_metric_expr(const ast::ExprAst& e, const engine::graph::BeliefGraph& graph,
                                    const MetricRegistry& registry, const MetricVariables& variables) {
  switch (e.kind()) {
    case ast::ExprKind::Number:
      return e.as<ast::ExprAst::Number>().value;
    case ast::ExprKind::Bool:
      // from_bool turns the boolean into the numeric form that is_truthy reads back.
      return expr::from_bool(e.as<ast::ExprAst::Bool>().value);
    case ast::ExprKind::Var:
      return eval_var(e.as<ast::ExprAst::Var>().name, variables);
    case ast::ExprKind::Field:
      // A field is meaningful only inside a node-level argument, so at flow level it is refused.
      return refuse(msg::kBareFieldAccess);
    case ast::ExprKind::Call:
      return eval_call(e.as<ast::ExprAst::Call>(), graph, registry, variables);
    case ast::ExprKind::Unary:
      return eval_unary(e.as<ast::ExprAst::Unary>(), graph, registry, variables);
    case ast::ExprKind::Binary:
      return eval_binary(e.as<ast::ExprAst::Binary>(), graph, registry, variables);
    case ast::ExprKind::Exists:
      return refuse(msg::kExistsNotSupported);
  }
  // Every ExprKind returns above, so reaching this point is undefined behaviour.
  std::unreachable();
}

}  // namespace nivorel::metrics
