// The expression evaluator shared by rule where clauses and actions, prune
// predicates and per-node metric expressions.
//
// Every expression evaluates to a 64-bit float or an ExecError; booleans are
// 1.0 and 0.0, and as a condition every value other than 0.0 (NaN included)
// is true. The evaluator fixes the arithmetic, comparisons and logic (the
// operators of ir/expr/ops.hpp, shared with the constant folder); a context
// supplies the values of variables, the built-in functions and its reaction
// to a bare field access.
//
// How a caller evaluates an expression:
//
//   1. Write (or take) a context type with three members:
//
//        std::optional<double> resolve_var(std::string_view name);
//          The value of a bare identifier, or nothing when the name is
//          unknown (the evaluator then reports "unbound variable '{}'").
//
//        ExecResult<double> eval_function(std::string_view name,
//                                         PositionalArgs positional,
//                                         const std::vector<ast::CallArg>& args,
//                                         const graph::BeliefGraph& graph);
//          A call: `positional` holds the positional argument expressions
//          in call order (named ones left out); `args` is the whole
//          argument list. The function evaluates the arguments it needs
//          itself, usually by calling eval_expr_core again with `*this`.
//
//        ExecError field_access(const ast::ExprAst::Field& field);
//          The error for a bare `a.b` met outside a function argument.
//
//      The members may be const or not: a context may keep caches.
//
//   2. Call eval_expr_core(expr, graph, context). Nothing is changed by it;
//      the graph is only read. The evaluator is a template, so each context
//      gets its own instance and no virtual dispatch.
//
// Rule expressions use engine::rule_exec::RuleExprContext
// (core/engine/rule_exec/rule_expr_context.hpp), which a caller builds from
// the match's node and edge bindings, the let values run so far and the
// flow's imported metric values, then hands to eval_expr_core:
//
//   rule_exec::RuleExprContext ctx(bindings_nodes, bindings_edges, locals, globals);
//   NIVOREL_ASSIGN_OR_RETURN(double v, expr_eval::eval_expr_core(where, graph, ctx));
//   if (expr::is_truthy(v)) ...
//
// Depth: the walk recurses once per tree level with a small frame; the
// builder bounds tree depth where source text enters.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/ops.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::expr_eval {

using errors::ExecError;
using errors::ExecResult;

// The positional argument expressions of one call, in call order. They
// point into the call's own argument list: nothing is copied.
using PositionalArgs = std::span<const ast::ExprAst* const>;

template <class C>
concept ExprContext = requires(C& ctx, std::string_view name, PositionalArgs positional,
                               const std::vector<ast::CallArg>& args,
                               const graph::BeliefGraph& graph,
                               const ast::ExprAst::Field& field) {
  { ctx.resolve_var(name) } -> std::same_as<std::optional<double>>;
  { ctx.eval_function(name, positional, args, graph) } -> std::same_as<ExecResult<double>>;
  { ctx.field_access(field) } -> std::same_as<ExecError>;
};

// A binary operator on two evaluated operands: the value, or the Validation
// error "division by zero" (divisor magnitude below 1e-12) or
// "binary operation produced non-finite value: {a} {Op} {b}".
ExecResult<double> eval_binary_op(ast::BinaryOp op, double left, double right);

// Internal "unbound variable '{}'".
ExecError unbound_variable(std::string_view name);
// Internal "Exists subqueries must be handled by RuleExprContext".
ExecError exists_not_evaluated_here();

// The positional arguments of a call gathered into a list that stays inline
// (on the stack) for up to 6 arguments.
using PositionalList = util::SmallVector<const ast::ExprAst*, 6>;
void collect_positional(const std::vector<ast::CallArg>& args, PositionalList& out);

template <class C>
ExecResult<double> eval_expr_core(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                                  C& ctx);

namespace detail {

// Kept out of eval_expr_core so that the inline positional list does not
// enlarge the frame of every level of the recursive walk.
template <class C>
[[gnu::noinline]] ExecResult<double> eval_call(const ast::ExprAst::Call& call,
                                               const graph::BeliefGraph& graph, C& ctx) {
  PositionalList positional;
  collect_positional(call.args, positional);
  return ctx.eval_function(call.name, PositionalArgs(positional.data(), positional.size()),
                           call.args, graph);
}

}  // namespace detail

// Evaluates `expr` against `graph` in `ctx` (see the top of this file).
// Operands of binary operators are both evaluated, left first (no short
// circuit); an error of the left operand is returned before the right one is
// evaluated. Unary results and function values are never checked for
// finiteness; binary results are.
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
      return util::fail(unbound_variable(name));
    }
    case ExprAst::Kind::Field:
      return util::fail(ctx.field_access(expr.as<ExprAst::Field>()));
    case ExprAst::Kind::Call:
      return detail::eval_call(expr.as<ExprAst::Call>(), graph, ctx);
    case ExprAst::Kind::Unary: {
      const auto& u = expr.as<ExprAst::Unary>();
      NIVOREL_ASSIGN_OR_RETURN(double v, eval_expr_core(*u.expr, graph, ctx));
      return expr::apply_unary(u.op, v);
    }
    case ExprAst::Kind::Binary: {
      const auto& b = expr.as<ExprAst::Binary>();
      NIVOREL_ASSIGN_OR_RETURN(double l, eval_expr_core(*b.left, graph, ctx));
      NIVOREL_ASSIGN_OR_RETURN(double r, eval_expr_core(*b.right, graph, ctx));
      return eval_binary_op(b.op, l, r);
    }
    case ExprAst::Kind::Exists:
      return util::fail(exists_not_evaluated_here());
  }
  return util::fail(exists_not_evaluated_here());  // not reached: every kind is handled
}

}  // namespace nivorel::engine::expr_eval
