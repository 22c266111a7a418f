#include "frontend/validate/validate.hpp"

namespace nivorel::validate {

CheckResult validate_program_with_source(const ast::ProgramAst& program, std::string_view source) {
  // Spans only ever appear in a failure, and the checks are a pure function
  // of the tree, so a valid program is checked once without reading the
  // source again; only a failing one is checked a second time with the spans
  // that the second parse finds. A source that does not parse again still
  // validates, without spans.
  CheckResult quick = validate_program_internal(program, nullptr);
  if (quick) return quick;
  const std::optional<ValidationSourceMap> map = build_source_map(source);
  return validate_program_internal(program, map ? &*map : nullptr);
}

}  // namespace nivorel::validate
