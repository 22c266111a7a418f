// The language's operators on numbers: the one definition shared by the
// constant folder and every evaluator, so that a folded expression always has
// the value evaluation would have given.
//
// Values are 64-bit floats; booleans are 1.0 and 0.0. `==` and `!=` compare
// with an absolute tolerance, the ordering comparisons exactly, and any
// comparison with a NaN operand is false (`!=` included). `and` / `or` treat
// every value other than 0.0 (NaN included) as true. A division by a divisor
// smaller in magnitude than the tolerance is refused, and a binary result
// that is not finite is refused; unary results are never checked.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/ast/expr.hpp"

namespace nivorel::expr {

// Absolute tolerance of `==` / `!=`, and the smallest divisor magnitude.
inline constexpr double kEqualityTolerance = 1e-12;
inline constexpr double kMinDivisorMagnitude = 1e-12;

inline double from_bool(bool b) noexcept { return b ? 1.0 : 0.0; }

// Truth of a number used as a condition: 0.0 of either sign is false,
// everything else (NaN included) is true.
inline bool is_truthy(double v) noexcept { return v != 0.0; }

// Finite: no infinity, no NaN.
inline bool is_finite(double v) noexcept { return std::isfinite(v); }

// `-` flips the sign (so -(0.0) is -0.0, NaN stays NaN); `not` is 1.0 for
// 0.0 of either sign and 0.0 for anything else, NaN included. No tolerance.
double apply_unary(ast::UnaryOp op, double v) noexcept;

enum class BinaryStatus : unsigned char {
  Ok,
  DivisionByZero,  // divisor magnitude below kMinDivisorMagnitude
  NonFinite,       // the result is an infinity or NaN
};

struct BinaryOutcome {
  BinaryStatus status = BinaryStatus::Ok;
  double value = 0.0;  // the result; for NonFinite the offending value, for DivisionByZero 0.0

  bool ok() const noexcept { return status == BinaryStatus::Ok; }
};

// One binary operator, fixed at compile time: the operators' one
// definition. A batch loop instantiates it per operator so that the loop
// body is the operator itself; apply_binary dispatches to it.
template <ast::BinaryOp Op>
inline BinaryOutcome apply_binary_as(double a, double b) noexcept {
  using ast::BinaryOp;
  double r = 0.0;
  if constexpr (Op == BinaryOp::Add) {
    r = a + b;
  } else if constexpr (Op == BinaryOp::Sub) {
    r = a - b;
  } else if constexpr (Op == BinaryOp::Mul) {
    r = a * b;
  } else if constexpr (Op == BinaryOp::Div) {
    // A NaN divisor passes this guard; its NaN result is refused below.
    if (std::fabs(b) < kMinDivisorMagnitude) return {BinaryStatus::DivisionByZero, 0.0};
    r = a / b;
  } else if constexpr (Op == BinaryOp::Eq) {
    r = from_bool(std::fabs(a - b) < kEqualityTolerance);
  } else if constexpr (Op == BinaryOp::Ne) {
    r = from_bool(std::fabs(a - b) >= kEqualityTolerance);
  } else if constexpr (Op == BinaryOp::Lt) {
    r = from_bool(a < b);
  } else if constexpr (Op == BinaryOp::Le) {
    r = from_bool(a <= b);
  } else if constexpr (Op == BinaryOp::Gt) {
    r = from_bool(a > b);
  } else if constexpr (Op == BinaryOp::Ge) {
    r = from_bool(a >= b);
  } else if constexpr (Op == BinaryOp::And) {
    r = from_bool(is_truthy(a) && is_truthy(b));
  } else {
    static_assert(Op == BinaryOp::Or);
    r = from_bool(is_truthy(a) || is_truthy(b));
  }
  // Truth values are 1.0 or 0.0: only arithmetic can leave the finite range.
  if constexpr (Op == BinaryOp::Add || Op == BinaryOp::Sub || Op == BinaryOp::Mul || Op == BinaryOp::Div) {
    if (!is_finite(r)) return {BinaryStatus::NonFinite, r};
  }
  return {BinaryStatus::Ok, r};
}

// Calls f.template operator()<Op>() with `op` as a constant: one switch for a
// whole loop instead of one per operation.
template <class F>
inline decltype(auto) with_binary_op(ast::BinaryOp op, F&& f) {
  using ast::BinaryOp;
  switch (op) {
    case BinaryOp::Add: return f.template operator()<BinaryOp::Add>();
    case BinaryOp::Sub: return f.template operator()<BinaryOp::Sub>();
    case BinaryOp::Mul: return f.template operator()<BinaryOp::Mul>();
    case BinaryOp::Div: return f.template operator()<BinaryOp::Div>();
    case BinaryOp::Eq: return f.template operator()<BinaryOp::Eq>();
    case BinaryOp::Ne: return f.template operator()<BinaryOp::Ne>();
    case BinaryOp::Lt: return f.template operator()<BinaryOp::Lt>();
    case BinaryOp::Le: return f.template operator()<BinaryOp::Le>();
    case BinaryOp::Gt: return f.template operator()<BinaryOp::Gt>();
    case BinaryOp::Ge: return f.template operator()<BinaryOp::Ge>();
    case BinaryOp::And: return f.template operator()<BinaryOp::And>();
    case BinaryOp::Or: break;
  }
  return f.template operator()<BinaryOp::Or>();
}

// Applies a binary operator to two evaluated operands. Evaluators turn a
// refused outcome into a Validation error with binary_refusal_message (rule,
// prune and per-node contexts) or metric_refusal_message (flow-level metric
// expressions); the constant folder leaves the expression as written.
inline BinaryOutcome apply_binary(ast::BinaryOp op, double a, double b) noexcept {
  return with_binary_op(op, [&]<ast::BinaryOp Op>() { return apply_binary_as<Op>(a, b); });
}

// The value when the operator accepts the operands, nothing when it refuses
// them: what a constant folder may substitute for the expression.
inline std::optional<double> foldable_binary(ast::BinaryOp op, double a, double b) noexcept {
  BinaryOutcome r = apply_binary(op, a, b);
  if (!r.ok()) return std::nullopt;
  return r.value;
}

// True for the operators whose result is a truth value (comparisons and
// logic), false for the four arithmetic ones. Only the arithmetic ones can
// refuse their operands.
bool is_boolean_result(ast::BinaryOp op) noexcept;
// True for the six comparisons (==, !=, <, <=, >, >=).
bool is_comparison(ast::BinaryOp op) noexcept;

// Messages of the expression evaluator (rule, prune and node-level metric
// contexts) for a refused binary operation (texts in ir/expr/messages.hpp).
// "binary operation produced non-finite value: {a} {Op} {b}"
std::string non_finite_binary_message(ast::BinaryOp op, double a, double b);
// The evaluator's message for a refused outcome (DivisionByZero or NonFinite).
std::string binary_refusal_message(const BinaryOutcome& outcome, ast::BinaryOp op, double a, double b);

// Messages of the flow-level metric evaluator for the same refusals.
// "metric expression produced non-finite value: {value}"
std::string metric_non_finite_message(double value);
std::string metric_refusal_message(const BinaryOutcome& outcome);

}  // namespace nivorel::expr
