#include "core/parse_and_validate.hpp"

#include <utility>

#include "core/from_frontend.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/validate/validate.hpp"

namespace nivorel {

engine::errors::ExecResult<ast::ProgramAst> parse_and_validate(std::string_view source) {
  auto program = parser::parse_program(source);
  if (!program) return util::fail(engine::errors::from_frontend(std::move(program.error())));
  // Validation reads the same text again to find the spans of declarations.
  auto checked = validate::validate_program_with_source(*program, source);
  if (!checked) return util::fail(engine::errors::from_frontend(std::move(checked.error())));
  return std::move(*program);
}

}  // namespace nivorel
