// The reference evaluator of expressions: a recursive walk of the tree in a
// context that resolves each name and call as it meets it, with every
// argument shape checked at every evaluation. The engine runs expressions
// in their resolved form (core/engine/expr_eval/resolved_expr.hpp); the
// tests hold that form to this walk, value for value and error for error.
//
// A context supplies:
//   std::optional<double> resolve_var(std::string_view name);
//     the value of a bare identifier, or nothing ("unbound variable '{}'");
//   ExecResult<double> eval_function(std::string_view name, PositionalArgs positional,
//                                    const std::vector<ast::CallArg>& args,
//                                    const graph::BeliefGraph& graph);
//     a call, evaluating the arguments it needs itself;
//   ExecError field_access(const ast::ExprAst::Field& field);
// and optionally exists(exists, graph), unbound(name) and
// refused(outcome, op, left, right) (without them: Internal "Exists
// subqueries must be handled by RuleExprContext", Internal "unbound
// variable '{}'", the shared operators' refusal).
#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::expr_eval {

template <class C>
concept ExprContext = requires(C& ctx, std::string_view name, PositionalArgs positional,
                               const std::vector<ast::CallArg>& args,
                               const graph::BeliefGraph& graph,
                               const ast::ExprAst::Field& field) {
  { ctx.resolve_var(name) } -> std::same_as<std::optional<double>>;
  { ctx.eval_function(name, positional, args, graph) } -> std::same_as<ExecResult<double>>;
  { ctx.field_access(field) } -> std::same_as<ExecError>;
};

template <class C>
ExecResult<double> eval_expr_core(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                                  C& ctx);

namespace reference_detail {

// Failures are built out of line: the recursive walk keeps small frames.
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_unbound(std::string_view name);
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_exists();
template <class C>
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_field(const ast::ExprAst::Field& field, C& ctx) {
  return util::fail(ctx.field_access(field));
}
template <class C>
[[gnu::noinline]] ExecResult<double> unbound_in(std::string_view name, C& ctx) {
  if constexpr (requires { { ctx.unbound(name) } -> std::same_as<ExecError>; }) {
    return util::fail(ctx.unbound(name));
  } else {
    return fail_unbound(name);
  }
}
template <class C>
[[gnu::noinline]] ExecResult<double> exists_in(const ast::ExprAst::Exists& exists,
                                               const graph::BeliefGraph& graph, C& ctx) {
  if constexpr (requires { { ctx.exists(exists, graph) } -> std::same_as<ExecResult<double>>; }) {
    return ctx.exists(exists, graph);
  } else {
    return fail_exists();
  }
}
}  // namespace reference_detail

// Evaluates `expr` against `graph` in `ctx` (see the top of this file).
// Operands of binary operators are both evaluated, left first (no short
// circuit); an error of the left operand is returned before the right one is
// evaluated. Unary results and function values are never checked for
// finiteness; binary results are (through the shared operators, the refusal
// worded by the context's `refused` when it has one).
template <class C>
ExecResult<double> eval_expr_core(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                                  C& ctx) {
  static_assert(ExprContext<C>, "eval_expr_core needs a context with resolve_var, "
                                "eval_function and field_access");
  using ast::ExprAst;
  switch (expr.kind()) {
    case ExprAst::Kind::Number:
      return expr.as<ExprAst::Number>().value;
    case ExprAst::Kind::Bool:
      return expr::from_bool(expr.as<ExprAst::Bool>().value);
    case ExprAst::Kind::Var: {
      const std::string& name = expr.as<ExprAst::Var>().name;
      if (std::optional<double> v = ctx.resolve_var(name)) return *v;
      return reference_detail::unbound_in(name, ctx);
    }
    case ExprAst::Kind::Field:
      return reference_detail::fail_field(expr.as<ExprAst::Field>(), ctx);
    case ExprAst::Kind::Call: {
      const auto& call = expr.as<ExprAst::Call>();
      return ctx.eval_function(call.name, PositionalArgs(call.args), call.args, graph);
    }
    case ExprAst::Kind::Unary: {
      const auto& u = expr.as<ExprAst::Unary>();
      NIVOREL_ASSIGN_OR_RETURN(double v, eval_expr_core(*u.expr, graph, ctx));
      return expr::apply_unary(u.op, v);
    }
    case ExprAst::Kind::Binary: {
      const auto& b = expr.as<ExprAst::Binary>();
      ExecResult<double> l = eval_expr_core(*b.left, graph, ctx);
      if (!l) return l;
      ExecResult<double> r = eval_expr_core(*b.right, graph, ctx);
      if (!r) return r;
      const expr::BinaryOutcome outcome = expr::apply_binary(b.op, *l, *r);
      if (outcome.ok()) return outcome.value;
      return detail::refused_in(outcome, b.op, *l, *r, ctx);
    }
    case ExprAst::Kind::Exists:
      return reference_detail::exists_in(expr.as<ExprAst::Exists>(), graph, ctx);
  }
  return reference_detail::fail_exists();  // not reached: every kind is handled
}

}  // namespace nivorel::engine::expr_eval
