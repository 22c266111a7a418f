// Semantic validation of a program tree.
//
// One entry: `validate_program_with_source` checks every belief model, then
// every evidence block, rule and flow, each in program order, and returns
// the first failure as a diagnostic with the declaration and clause it was
// looking at and, where the source could be mapped, its line and column
// range. Validation changes nothing in the tree.
#pragma once

#include <optional>
#include <string_view>

#include "frontend/ast/program.hpp"
#include "frontend/validate/common.hpp"
#include "frontend/validate/source_map.hpp"

namespace nivorel::validate {

// Parses `source` again to learn the spans of declarations, then validates.
// `source` must be the text `program` was built from.
CheckResult validate_program_with_source(const ast::ProgramAst& program, std::string_view source);

// Validates with the given source map, or without spans when there is none.
CheckResult validate_program_internal(const ast::ProgramAst& program, const ValidationSourceMap* source_map);

}  // namespace nivorel::validate
