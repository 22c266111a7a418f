// What every resolved expression shares: the view of a call's positional
// arguments a resolver reads, the shared binary operators with their
// refusals worded, and the errors of an unbound name and of an exists
// subquery met where none is answered.
//
// Expressions run in their resolved form (resolved_expr.hpp): every name and
// call is resolved once against what stays fixed while the expression is
// evaluated many times, and the resolved form is walked for each node, edge
// or match. Every expression evaluates to a 64-bit float or an ExecError;
// booleans are 1.0 and 0.0, and as a condition every value other than 0.0
// (NaN included) is true.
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

// Internal "unbound variable '{}'".
ExecError unbound_variable(std::string_view name);
// Internal "Exists subqueries must be handled by RuleExprContext".
ExecError exists_not_evaluated_here();

namespace detail {

// Failures are built out of line: the recursive walk keeps small frames.
// A binary operation the operators refused: the Validation error "division
// by zero" (divisor magnitude below 1e-12) or "binary operation produced
// non-finite value: {a} {Op} {b}".
[[gnu::cold, gnu::noinline]] ExecResult<double> fail_refused(const expr::BinaryOutcome& outcome,
                                                              ast::BinaryOp op, double left,
                                                              double right);
// A refused binary operation worded by the reader's `refused` hook when it
// has one, else as fail_refused words it.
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

}  // namespace nivorel::engine::expr_eval
