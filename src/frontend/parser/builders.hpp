// The tree builders: each turns one pair of the parse tree into its
// syntax-tree value, or into the first error it meets.
#pragma once

#include <string>
#include <string_view>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/pairs.hpp"
#include "util/result.hpp"

namespace nivorel::parser {

template <class T>
using BuildResult = util::Result<T, errors::FrontendError>;

// Source text to program (declaration builders in source order).
BuildResult<ast::ProgramAst> parse_program(std::string_view source);

// Declarations.
BuildResult<ast::Schema> build_schema(Pair pair);
BuildResult<ast::BeliefModel> build_belief_model(Pair pair, std::string_view source);
BuildResult<ast::EvidenceDef> build_evidence(Pair pair, std::string_view source);
BuildResult<ast::RuleDef> build_rule(Pair pair);
BuildResult<ast::FlowDef> build_flow(Pair pair);

// Expressions: `build_expr` never fails (a failed build becomes the number 0.0).
BuildResult<ast::ExprAst> build_expr_result(Pair pair);
ast::ExprAst build_expr(Pair pair);
BuildResult<ast::PatternItem> build_pattern_item(Pair pair);
BuildResult<ast::ExprAst> build_metric_builder_expr(Pair pair);

}  // namespace nivorel::parser
