#include <gtest/gtest.h>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "../common/small_stack.hpp"
#include "rule_graph_fixture.hpp"
#include "support/rule_matches.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;

ast::ExprAst nots(std::size_t n, ast::ExprAst inner) {
  for (std::size_t i = 0; i < n; ++i) inner = ast::ExprAst::unary(ast::UnaryOp::Not, std::move(inner));
  return inner;
}

// A where clause as deep as the tree builder admits (256 levels), with an
// exists subquery in the middle whose own where clause continues the chain,
// runs on a 256 KiB thread.
TEST(RuleLimits, DeepestWhereClauseRunsOnASmallStack) {
  BeliefGraph g = make_graph({"P", "Q", "Q"}, {{0, 1, "R"}, {0, 2, "R"}});
  std::vector<ast::CallArg> args;
  args.push_back(ast::CallArg::positional(ast::ExprAst::field(ast::ExprAst::var("y"), "x")));
  ast::ExprAst leaf = ast::ExprAst::binary(ast::BinaryOp::Gt, ast::ExprAst::call("E", std::move(args)),
                                           ast::ExprAst::number(1.5));
  // Even counts of `not` keep the value.
  ast::ExprAst sub = nots(124, std::move(leaf));
  ast::ExprAst where = nots(130, ast::ExprAst::exists(pat("a", "P", "f", "R", "y", "Q"), std::move(sub), false));
  ast::RuleDef rule = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }");
  rule.where_expr = std::move(where);
  std::size_t found = 99;
  ASSERT_TRUE(testing_support::run_on_small_stack([&] {
    auto m = find_rule_matches(g, rule, {});
    found = m ? m->size() : 0;
  }));
  EXPECT_EQ(found, 2u);  // a has an R edge to a Q whose x exceeds 1.5
}

// A join whose buckets need far more than one chunk leaves the thread's
// cached arenas at the retained size.
TEST(RuleLimits, ArenasKeptByAThreadStayBounded) {
  std::vector<std::string> labels(200000, "P");
  std::vector<EdgeSpec> edges;
  for (std::uint32_t i = 0; i + 1 < 200000; ++i) edges.push_back({i, i + 1, "R"});
  BeliefGraph g = make_graph(labels, edges);
  ast::RuleDef rule = compile_rule(
      "rule r on M { pattern (a:P)-[e:R]->(b:P), (b:P)-[f:R]->(c:P) action { delete e } }");
  ASSERT_TRUE(testing_support::run_on_small_stack([&] {
    auto m = find_rule_matches(g, rule, {});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->size(), 199998u);
    ASSERT_GE(arena_allocator::Arena::cached_count(), 1u);
    while (arena_allocator::Arena::cached_count() > 0) {
      arena_allocator::Arena a = arena_allocator::Arena::get_cached();
      EXPECT_LE(a.held_bytes(), arena_allocator::Arena::kRetainedBytes);
      EXPECT_TRUE(a.retired().empty());
    }
  }, 1 << 20));
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
