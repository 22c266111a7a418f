#include "frontend/validate/validate.hpp"

namespace nivorel::validate {

CheckResult validate_program_with_source(const ast::ProgramAst& program, std::string_view source) {
  // A source that does not parse again still validates, without spans.
  const std::optional<ValidationSourceMap> map = build_source_map(source);
  return validate_program_internal(program, map ? &*map : nullptr);
}

}  // namespace nivorel::validate
