// The depth bound of expression trees, and the build entry that keeps an
// over-deep tree an error where other failures become the number 0.0.
//
// Operator chains (`1 + 1 + ... + 1`) and suffix chains (`a.b.c...`) parse
// flat, so the recognizer's nesting bound does not limit the depth of the
// tree built from them. Later walks over an expression (folding, evaluation,
// the intermediate form's copy and teardown) recurse once per tree level, so
// the builder refuses any expression deeper than this bound ("Deep trees" in
// limits.hpp lists which walks recurse).
#pragma once

#include <cstddef>
#include <string>

#include "frontend/ast/expr.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/limits.hpp"

namespace nivorel::parser {

// Levels of an expression tree: a number, boolean or variable is one level;
// each field access, call, operator and exists subquery adds one above its
// deepest child. The bound equals the recognizer's nesting bound: nesting
// alone (prefixes, call arguments, exists where parts) adds one tree level
// per nesting level, so what the recognizer accepts through nesting builds,
// and later stages meet no tree deeper than the nesting they already cope
// with.
inline constexpr std::size_t kMaxExprDepth = kMaxNestingDepth;

// The message of an expression over the bound.
const std::string& expr_depth_message();

// True when the error is the depth bound's: such an error must reach the
// caller of the whole build and never be replaced by the number 0.0.
bool is_expr_depth_error(const errors::FrontendError& error);

// The expression of `pair`, with an ordinary failure replaced by Number 0.0;
// only an expression over the depth bound stays an error. Every builder that
// takes an expression with "failure gives 0.0" uses this.
BuildResult<ast::ExprAst> build_expr_or_zero(Pair pair);

}  // namespace nivorel::parser
