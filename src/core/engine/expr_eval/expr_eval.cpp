/*
 * Builds, out of line, the Internal errors of an unbound name and of an exists subquery met
 * outside a rule context, and the Validation failure of a refused binary operation.
 */
#include "core/engine/expr_eval/expr_eval.hpp"

#include "core/engine/expr_eval/messages.hpp"

namespace nivorel::engine::expr_eval {

ExecError unbound_variable(std::string_view name) {
  return errors::error(errors::Internal, msg::kUnboundVariable, name);
}

ExecError exists_not_evaluated_here() {
  return errors::error(errors::Internal, msg::kExistsNotHere);
}

namespace detail {

ExecResult<double> fail_refused(const expr::BinaryOutcome& outcome, ast::BinaryOp op, double left,
                                double right) {
  return util::fail(ExecError::validation(expr::binary_refusal_message(outcome, op, left, right)));
}

}  // namespace detail

}  // namespace nivorel::engine::expr_eval
