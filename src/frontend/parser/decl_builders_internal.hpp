// The steps of the declaration builders that other builder files call, and
// that tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast/evidence.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/flow.hpp"
#include "frontend/ast/schema.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/pairs.hpp"

namespace nivorel::parser {

// Defined with the expression builder: the expression of `pair` with an
// ordinary failure replaced by Number 0.0; only an expression deeper than the
// expression depth bound stays an error, which must reach the caller.
BuildResult<ast::ExprAst> build_expr_or_zero(Pair pair);

// Belief models.
BuildResult<ast::PosteriorType> build_posterior_type(Pair pair);
BuildResult<ast::NodeBeliefDecl> build_node_belief(Pair pair);
BuildResult<ast::EdgeBeliefDecl> build_edge_belief(Pair pair);

// Evidence.
BuildResult<ast::ObserveStmt> build_observe_stmt(Pair pair);
// Edge type, source node, destination node of an `edge_observe` pair.
struct EdgeObserveTarget {
  std::string edge_type;
  ast::NodeRef src;
  ast::NodeRef dst;
};
BuildResult<EdgeObserveTarget> parse_edge_observe_target(Pair pair);
// The same walk with the messages of the caller (choose and unchoose
// statements report a missing node in their own words).
BuildResult<EdgeObserveTarget> read_edge_target(Pair pair, std::string_view missing_src,
                                                std::string_view missing_dst);
BuildResult<ast::NodeRef> build_node_ref(Pair pair);
// Appends the `Edge` observations of one `edge_group` pair to `out`.
BuildResult<void> build_edge_group_into(Pair pair, std::vector<ast::ObserveStmt>& out);

// Flows.
BuildResult<ast::GraphExpr> build_pipeline_expr(Pair pair);
BuildResult<ast::GraphExpr> build_select_model_expr(Pair pair);

}  // namespace nivorel::parser
