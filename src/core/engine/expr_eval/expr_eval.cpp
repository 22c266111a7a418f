#include "core/engine/expr_eval/expr_eval.hpp"

#include "core/engine/expr_eval/messages.hpp"

namespace nivorel::engine::expr_eval {

ExecResult<double> eval_binary_op(ast::BinaryOp op, double left, double right) {
  expr::BinaryOutcome r = expr::apply_binary(op, left, right);
  if (r.ok()) return r.value;
  return util::fail(ExecError::validation(expr::binary_refusal_message(r, op, left, right)));
}

ExecError unbound_variable(std::string_view name) {
  return ExecError::internal(util::format(msg::kUnboundVariable, name));
}

ExecError exists_not_evaluated_here() {
  return ExecError::internal(util::format(msg::kExistsNotHere));
}

void collect_positional(const std::vector<ast::CallArg>& args, PositionalList& out) {
  for (const ast::CallArg& arg : args) {
    if (const auto* p = arg.get_if<ast::CallArg::Positional>()) out.push_back(&p->value);
  }
}

}  // namespace nivorel::engine::expr_eval
