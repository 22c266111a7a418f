/*
 * Implements the shared unary operators, classifies binary operators, and builds the refusal
 * messages the evaluators report.
 */
#include "ir/expr/ops.hpp"

#include "frontend/ast/debug_print.hpp"
#include "ir/expr/messages.hpp"
#include "util/message.hpp"

namespace nivorel::expr {

double apply_unary(ast::UnaryOp op, double v) noexcept {
  switch (op) {
    case ast::UnaryOp::Neg:
      return -v;
    case ast::UnaryOp::Not:
      // Only 0.0 (or -0.0) is false, so Not of it gives true. Every other value gives false,
      // including NaN, since NaN == 0.0 is false.
      return from_bool(v == 0.0);
  }
  // Reached only for an operator value outside the enum. The operand is then returned unchanged.
  return v;
}

bool is_boolean_result(ast::BinaryOp op) noexcept {
  switch (op) {
    case ast::BinaryOp::Add:
    case ast::BinaryOp::Sub:
    case ast::BinaryOp::Mul:
    case ast::BinaryOp::Div:
      return false;
    // Any operator that is not one of the four arithmetic ones counts as boolean-valued,
    // comparisons included.
    default:
      return true;
  }
}

bool is_comparison(ast::BinaryOp op) noexcept {
  switch (op) {
    case ast::BinaryOp::Eq:
    case ast::BinaryOp::Ne:
    case ast::BinaryOp::Lt:
    case ast::BinaryOp::Le:
    case ast::BinaryOp::Gt:
    case ast::BinaryOp::Ge:
      return true;
    default:
      return false;
  }
}

std::string non_finite_binary_message(ast::BinaryOp op, double a, double b) {
  // The message lists the left operand, the symbol and the right operand in that order, e.g. "inf
  // * 2".
  return util::format(msg::kNonFiniteBinary, a, ast::binary_op_name(op), b);
}

std::string binary_refusal_message(const BinaryOutcome& outcome, ast::BinaryOp op, double a, double b) {
  // Division by zero carries no operands. Any other status gives the non-finite message.
  if (outcome.status == BinaryStatus::DivisionByZero) return util::format(msg::kDivisionByZero);
  return non_finite_binary_message(op, a, b);
}

std::string metric_non_finite_message(double value) {
  return util::format(msg::kMetricNonFinite, value);
}

// The metric variant reports the non-finite result value instead of the operands.
std::string metric_refusal_message(const BinaryOutcome& outcome) {
  if (outcome.status == BinaryStatus::DivisionByZero) return util::format(msg::kMetricDivisionByZero);
  return metric_non_finite_message(outcome.value);
}

}  // namespace nivorel::expr
