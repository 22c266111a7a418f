// The one expression evaluator: rule where clauses and actions, prune
// predicates, per-node metric expressions and flow-level metric expressions
// all run through eval_expr_core, each in its own context.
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
//      Three more members are optional; a context that lacks one gets the
//      evaluator's own reaction:
//
//        ExecResult<double> exists(const ast::ExprAst::Exists& exists,
//                                  const graph::BeliefGraph& graph);
//          An exists subquery. Without it: Internal "Exists subqueries
//          must be handled by RuleExprContext".
//
//        ExecError unbound(std::string_view name);
//          The error for a name resolve_var did not know. Without it:
//          Internal "unbound variable '{}'".
//
//        ExecError refused(const expr::BinaryOutcome& outcome,
//                          ast::BinaryOp op, double left, double right);
//          The error for a binary operation the operators refused (division
//          by zero, a result that is not finite). Without it: Validation
//          "division by zero" or "binary operation produced non-finite
//          value: {a} {Op} {b}".
//
//      The members may be const or not. The evaluator keeps no state, so a
//      context that keeps none either can serve any number of threads.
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
// Depth: the walk recurses once per tree level, and a built-in that
// evaluates an argument adds its own frame; the builder bounds tree depth
// where source text enters. Keep these frames small (build failures out of
// line, no large locals): at the bound, a rule expression of nested calls
// uses about 130 KiB of stack in an optimized build, and must fit in 256 KiB.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::expr_eval {

using errors::ExecError;
using errors::ExecResult;

// Whether a call's first argument is named. The engine's built-ins refuse
// named arguments by looking at the first argument only.
inline bool first_arg_is_named(const std::vector<ast::CallArg>& args) noexcept {
  return !args.empty() && args.front().is<ast::CallArg::Named>();
}

// The positional argument expressions of one call, in call order (named
// arguments left out): a view of the call's own argument list, so nothing is
// copied or allocated. positional[i] is the i-th positional expression.
class PositionalArgs {
 public:
  PositionalArgs() = default;
  explicit PositionalArgs(const std::vector<ast::CallArg>& args) noexcept : args_(&args) {
    for (const ast::CallArg& a : args) count_ += a.is<ast::CallArg::Positional>() ? 1 : 0;
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // Precondition: i < size().
  const ast::ExprAst* operator[](std::size_t i) const noexcept {
    for (const ast::CallArg& a : *args_) {
      const auto* p = a.get_if<ast::CallArg::Positional>();
      if (p == nullptr) continue;
      if (i == 0) return &p->value;
      --i;
    }
    return nullptr;
  }

  class iterator {
   public:
    using value_type = const ast::ExprAst*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const ast::CallArg* at, const ast::CallArg* end) : at_(at), end_(end) { skip(); }
    const ast::ExprAst* operator*() const { return &at_->as<ast::CallArg::Positional>().value; }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    void skip() {
      while (at_ != end_ && !at_->is<ast::CallArg::Positional>()) ++at_;
    }
    const ast::CallArg* at_ = nullptr;
    const ast::CallArg* end_ = nullptr;
  };
  iterator begin() const {
    if (args_ == nullptr) return {};
    return {args_->data(), args_->data() + args_->size()};
  }
  iterator end() const {
    if (args_ == nullptr) return {};
    return {args_->data() + args_->size(), args_->data() + args_->size()};
  }

 private:
  const std::vector<ast::CallArg>* args_ = nullptr;
  std::size_t count_ = 0;
};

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

template <class C>
ExecResult<double> eval_expr_core(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                                  C& ctx);

namespace detail {

// Failures are built out of line: the recursive walk keeps small frames.
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_unbound(std::string_view name);
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_exists();
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_refused(const expr::BinaryOutcome& outcome,
                                                              ast::BinaryOp op, double left,
                                                              double right);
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
template <class C>
[[gnu::cold, gnu::noinline]] ExecResult<double> refused_in(const expr::BinaryOutcome& outcome,
                                                           ast::BinaryOp op, double left,
                                                           double right, C& ctx) {
  if constexpr (requires { { ctx.refused(outcome, op, left, right) } -> std::same_as<ExecError>; }) {
    return util::fail(ctx.refused(outcome, op, left, right));
  } else {
    return fail_refused(outcome, op, left, right);
  }
}

}  // namespace detail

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
      return detail::unbound_in(name, ctx);
    }
    case ExprAst::Kind::Field:
      return detail::fail_field(expr.as<ExprAst::Field>(), ctx);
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
      return detail::exists_in(expr.as<ExprAst::Exists>(), graph, ctx);
  }
  return detail::fail_exists();  // not reached: every kind is handled
}

}  // namespace nivorel::engine::expr_eval
