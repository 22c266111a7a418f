// Helpers for the declaration-builder tests: build a whole program from
// source and read either the tree or the error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::parser::testing {

// The program built from `source`; a failed build fails the test and gives
// an empty program.
inline ast::ProgramAst built(std::string_view source) {
  auto program = parse_program(source);
  if (!program) {
    const auto* parse = program.error().get_if<errors::FrontendError::Parse>();
    ADD_FAILURE() << "build failed for:\n" << source << "\nwith: " << (parse ? parse->text : "?");
    return {};
  }
  return std::move(*program);
}

// The text of the parse error `source` gives; "<built>" when it builds and
// "<not a parse error>" for any other kind of error.
inline std::string error_text(std::string_view source) {
  auto program = parse_program(source);
  if (program) return "<built>";
  const auto* parse = program.error().get_if<errors::FrontendError::Parse>();
  return parse ? parse->text : "<not a parse error>";
}

}  // namespace nivorel::parser::testing
