// Source text to a checked program tree: the first stage of compile.
#pragma once

#include <string_view>

#include "core/engine/errors.hpp"
#include "frontend/ast/program.hpp"

namespace nivorel {

// Builds the tree, then validates it against the same text (which validation
// parses again for source spans). The first failure, of either stage, comes
// back as an engine error: syntax and tree-building errors as Parse,
// validation diagnostics as Validation. Pure; safe on any thread.
engine::errors::ExecResult<ast::ProgramAst> parse_and_validate(std::string_view source);

}  // namespace nivorel
