#include "ir/expr/expr_ir.hpp"

#include "ir/expr/ops.hpp"

namespace nivorel::expr {

std::optional<double> ExprIR::constant_value() const {
  if (const auto* n = as<Number>()) return n->value;
  if (const auto* b = as<Bool>()) return from_bool(b->value);
  return std::nullopt;
}

const ExprIR& CallArgIR::value() const {
  if (const auto* p = std::get_if<Positional>(&arg)) return p->value;
  return std::get<Named>(arg).value;
}

ExprIR& CallArgIR::value() {
  if (auto* p = std::get_if<Positional>(&arg)) return p->value;
  return std::get<Named>(arg).value;
}

const std::string* CallArgIR::name() const {
  if (const auto* n = std::get_if<Named>(&arg)) return &n->name;
  return nullptr;
}

}  // namespace nivorel::expr
