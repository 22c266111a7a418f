// Expressions from source text, for evaluator tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frontend/ast/expr.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::engine::testing {

// The where clause of `rule r on M { where TEXT }`, as the tree builder
// makes it. Fails the test when the text does not parse.
inline ast::ExprAst parse_expr(const std::string& text) {
  auto program = parser::parse_program("rule r on M { where " + text + " }");
  if (!program.has_value() || program->rules.empty() || !program->rules[0].where_expr) {
    ADD_FAILURE() << "does not parse as a where clause: " << text;
    return ast::ExprAst::number(0.0);
  }
  return *program->rules[0].where_expr;
}

}  // namespace nivorel::engine::testing
