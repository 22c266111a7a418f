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
#include "frontend/parser/expr_depth.hpp"  // build_expr_or_zero: metric values, predicates, steps
#include "frontend/parser/pairs.hpp"
#include "util/message.hpp"

namespace nivorel::parser {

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
BuildResult<EdgeObserveTarget> read_edge_target(Pair pair, util::Message<0> missing_src,
                                                util::Message<0> missing_dst);
BuildResult<ast::NodeRef> build_node_ref(Pair pair);
// Appends the `Edge` observations of one `edge_group` pair to `out`.
BuildResult<void> build_edge_group_into(Pair pair, std::vector<ast::ObserveStmt>& out);

// Flows.
BuildResult<ast::GraphExpr> build_pipeline_expr(Pair pair);
BuildResult<ast::GraphExpr> build_select_model_expr(Pair pair);

}  // namespace nivorel::parser
