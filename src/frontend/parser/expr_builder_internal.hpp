// Helpers shared by the builders of this folder that take expressions.
#pragma once

#include <cstddef>

#include "frontend/ast/expr.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::parser {

// The number of levels of `expr` (see kMaxExprDepth), or `cap + 1` when it is
// deeper than `cap`. Recurses at most `cap + 1` levels.
std::size_t expr_depth_capped(const ast::ExprAst& expr, std::size_t cap);

}  // namespace nivorel::parser
