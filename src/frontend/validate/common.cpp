/*
 * Builds validation diagnostics and the split form of call arguments. split_args fills an ArgNames
 * whose entries point into the given argument vector, so the vector must outlive it. get and
 * named_in_source_order then read those pointers.
 */
#include "frontend/validate/common.hpp"

namespace nivorel::validate {

errors::FrontendError validation_error(std::string message, const errors::ValidationContext& context,
                                       std::optional<errors::SourceRange> span) {
  // This overload moves the owned message into a ValidationDiagnostic. The string_view overload
  // below goes through FrontendError::validation instead.
  return errors::FrontendError::diagnostic(
      errors::ValidationDiagnostic{std::move(message), errors::ValidationContext(context), span});
}

errors::FrontendError validation_error(std::string_view message, const errors::ValidationContext& context,
                                       std::optional<errors::SourceRange> span) {
  return errors::FrontendError::validation(message, errors::ValidationContext(context), span);
}

const ast::ExprAst* ArgNames::get(std::string_view name) const {
  auto it = named.find(name);
  // Returns a pointer to the value inside the stored Named argument, which lives in the caller's
  // args vector.
  return it == named.end() ? nullptr : &it->second->value;
}

std::vector<const ast::CallArg::Named*> ArgNames::named_in_source_order(
    const std::vector<ast::CallArg>& args) const {
  std::vector<const ast::CallArg::Named*> out;
  for (const ast::CallArg& arg : args) {
    const auto* n = arg.get_if<ast::CallArg::Named>();
    if (n == nullptr) continue;
    auto it = named.find(std::string_view(n->name));
    // For f(a=1, a=2) the map holds the second argument, so comparing pointers keeps only a=2.
    if (it != named.end() && it->second == n) out.push_back(n);  // skip replaced ones
  }
  return out;
}

// Map keys are views of the argument names, so the result must not outlive args.
ArgNames split_args(const std::vector<ast::CallArg>& args) {
  ArgNames out;
  for (const ast::CallArg& arg : args) {
    if (const auto* p = arg.get_if<ast::CallArg::Positional>()) {
      out.positional.push_back(&p->value);
    } else {
      // Any argument that is not positional is taken as named.
      const auto& n = arg.as<ast::CallArg::Named>();
      out.named.insert_or_assign(std::string_view(n.name), &n);
    }
  }
  return out;
}

}  // namespace nivorel::validate
