/*
 * Gives a call's lone positional argument, or null when its first argument is named or it has zero
 * or several positional arguments.
 */
#include "core/engine/expr_eval/resolved_expr.hpp"

namespace nivorel::engine::expr_eval {

const ast::ExprAst* only_positional(const ast::ExprAst::Call& call) {
  // Only the first argument is checked for a name.
  if (first_arg_is_named(call.args)) return nullptr;
  PositionalArgs positional(call.args);
  return positional.size() == 1 ? positional[0] : nullptr;
}

}  // namespace nivorel::engine::expr_eval
