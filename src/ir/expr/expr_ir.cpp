#include "ir/expr/expr_ir.hpp"

#include "ir/expr/ops.hpp"

namespace nivorel::expr {

std::optional<double> ExprIR::constant_value() const {
  if (const auto* n = get_if<Number>()) return n->value;
  if (const auto* b = get_if<Bool>()) return from_bool(b->value);
  return std::nullopt;
}

}  // namespace nivorel::expr
