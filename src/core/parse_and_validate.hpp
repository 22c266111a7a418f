// The compile entry: source text to a checked program tree.
#pragma once

#include <memory>
#include <string_view>

#include "core/engine/errors.hpp"
#include "frontend/ast/program.hpp"

namespace nivorel {

namespace engine {
class CompiledProgram;
}

// Builds the tree, then validates it against the same text (which validation
// parses again for source spans). The first failure, of either stage, comes
// back as an engine error: syntax and tree-building errors as Parse,
// validation diagnostics as Validation. Pure; safe on any thread.
engine::errors::ExecResult<ast::ProgramAst> parse_and_validate(std::string_view source);

// What `compile` builds: parse_and_validate, then the checked tree becomes a
// shared, immutable engine::CompiledProgram (lowered and optimized once).
// The same errors as parse_and_validate. Pure; safe on any thread.
engine::errors::ExecResult<std::shared_ptr<const engine::CompiledProgram>> compile_program(
    std::string_view source);

}  // namespace nivorel
