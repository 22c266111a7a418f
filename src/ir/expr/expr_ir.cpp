/*
 * Defines the out-of-line value members and call equality of expression IR, and reads a constant
 * out of a literal node.
 */
#include "ir/expr/expr_ir.hpp"

#include "ir/expr/ops.hpp"

namespace nivorel::expr {

NIVOREL_IR_DEFINE_VALUE_MEMBERS(ExprIR);
NIVOREL_IR_DEFINE_VALUE_MEMBERS(CallArgIR);
// Defined here, once CallArgIR is complete, because comparing the argument vector needs its full
// type.
bool ExprIR::Call::operator==(const Call&) const = default;

std::optional<double> ExprIR::constant_value() const {
  if (const auto* n = get_if<Number>()) return n->value;
  // A Bool is turned into a number through from_bool.
  if (const auto* b = get_if<Bool>()) return from_bool(b->value);
  return std::nullopt;
}

}  // namespace nivorel::expr
