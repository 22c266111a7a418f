/*
 * Holds the out-of-line equality of rules and actions, and the lookup of the expression inside an
 * action of any kind.
 */
#include "ir/rule/rule_ir.hpp"

#include <utility>

namespace nivorel::rule {

NIVOREL_IR_DEFINE_VALUE_MEMBERS(ActionIR);
bool RuleIR::operator==(const RuleIR&) const = default;

const expr::ExprIR* ActionIR::expression() const {
  return std::visit(
      [](const auto& a) -> const expr::ExprIR* {
        // Each alternative with a member named `expr` yields its address. ForceAbsent, Delete and
        // Suppress have no such member and yield nullptr.
        if constexpr (requires { a.expr; }) {
          return &a.expr;
        } else {
          return nullptr;
        }
      },
      variant);
}

expr::ExprIR* ActionIR::expression() {
  // The mutable overload reuses the const one. Removing const is sound because `*this` is not
  // const here.
  return const_cast<expr::ExprIR*>(std::as_const(*this).expression());
}

}  // namespace nivorel::rule
