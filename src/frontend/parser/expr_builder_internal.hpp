// Helpers shared by the builders of this folder that take expressions.
#pragma once

#include <cstddef>
#include <memory>

#include "frontend/ast/expr.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::parser {

// The number of levels of `expr` (see kMaxExprDepth), or `cap + 1` when it is
// deeper than `cap`. Recurses at most `cap + 1` levels.
std::size_t expr_depth_capped(const ast::ExprAst& expr, std::size_t cap);

// A built expression in its heap box, or the error in its own: two words,
// for the builders that recurse through nested expressions and must keep
// their frames small.
using BoxedExpr = util::Result<ast::Box<ast::ExprAst>, std::unique_ptr<errors::FrontendError>>;

// build_expr_or_zero, boxed.
BoxedExpr build_boxed_expr_or_zero(Pair pair);

// build_metric_builder_expr, boxed: what the expression builder calls for a
// pipeline written inside an expression.
BoxedExpr build_boxed_metric_builder_expr(Pair pair);

}  // namespace nivorel::parser
