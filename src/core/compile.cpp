/*
 * Parses and validates the source text, returning any of its errors unchanged, then builds a
 * shared, immutable program from the checked tree.
 */
#include "core/compile.hpp"

#include <utility>

#include "core/engine/program/compiled_program.hpp"
#include "core/parse_and_validate.hpp"

namespace nivorel {

engine::errors::ExecResult<std::shared_ptr<const engine::CompiledProgram>> compile_program(
    std::string_view source) {
  NIVOREL_ASSIGN_OR_RETURN(auto tree, parse_and_validate(source));
  return engine::CompiledProgram::build(std::move(tree));
}

}  // namespace nivorel
