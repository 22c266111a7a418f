// The plan of a rule pass: which where and action roads it chooses for
// representative rules, that the pass then takes exactly those roads, and
// that each road is noted by the branch that runs it.
// rule_resolved_test holds the roads to the reference pass's values.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "rule_graph_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;

// P, Q and T nodes, each with x; R edges P -> Q, S edges Q -> T.
BeliefGraph plan_graph() {
  return make_graph({"P", "Q", "T", "P", "Q", "T"},
                    {{0, 1, "R", 3, 1}, {3, 4, "R", 1, 3}, {0, 4, "R", 2, 2}, {1, 2, "S", 3, 1},
                     {4, 5, "S", 1, 1}, {4, 2, "S", 2, 1}});
}

std::string describe(const BeliefGraph& g, const ast::RuleDef& rule) {
  const ClauseShape shape(rule, {});
  auto sources = find_match_sources(g, rule, shape);
  EXPECT_TRUE(sources.has_value());
  if (!sources) return "";
  const ResolvedActions actions(rule.actions, sources->layout, {});
  return PassPlan::make(g, rule, shape, std::move(*sources), {}, nullptr, actions).describe();
}

TEST(PassPlan, ChoosesTheRoadsThePassTakes) {
  struct Row {
    const char* what;
    std::string body;
    const char* plan;
  };
  std::string kLong;  // more nodes than a batch evaluates
  for (int i = 0; i < 20; ++i) kLong += " + 1";
  const Row rows[] = {
      {"no clause, an edge action", "(a:P)-[e:R]->(b:Q) => { delete e }", "where=none actions=graph"},
      {"a node rule reads its one variable", "for (v: P) where E[v.x] > 0 => { v.x ~= 1 }",
       "where=memo actions=batches"},
      {"a clause reading no variable is answered once", "(a:P)-[e:R]->(b:Q) where 1 > 0 => { b.x ~= 2 }",
       "where=memo actions=batches"},
      {"an edge's probability against a number is answered in the walk",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[a.x] + 1 }",
       "where=in-walk actions=batches"},
      {"comparisons of the probability joined by and, the number on either side",
       "(a:P)-[e:R]->(b:Q) where 0.9 >= prob(e) and prob(e) != 0.5 => { b.x ~= 2 }",
       "where=in-walk actions=batches"},
      {"other conjuncts that only compare means: the walk drops, the rows kept are asked",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 9 => { non_bayesian_nudge b.x to E[a.x] + 1 }",
       "where=in-walk-rows actions=batches"},
      {"a node variable's degree against a number is answered in the walk beside a moment and credible",
       "(a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) < 9 and quantile(b.x, 0.9) < 9 and "
       "credible(e, p = 0.1) >= 0 => { b.x ~= 2 }",
       "where=in-walk-degrees actions=batches"},
      {"other conjuncts with arithmetic, which can fail anywhere, are asked every row",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] + 1 < 9 => { b.x ~= 2 }",
       "where=batch-rows actions=batches"},
      {"or is not answered in the walk",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 or prob(e) < 0.1 => { b.x ~= 2 }",
       "where=batch-rows actions=batches"},
      {"an exists subquery does not batch",
       "(a:P)-[e:R]->(b:Q) where exists (b:Q)-[f:S]->(c:T) where prob(f) > prob(e) => { suppress e weight = 0.5 }",
       "where=per-row actions=graph"},
      {"a value too long for a batch keeps the actions off batches",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[a.x]" + kLong + " }",
       "where=in-walk actions=direct"},
      {"a join narrowed, the rest asked in batches",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where prob(e1) > 0.4 and E[a.x] < E[c.x] "
       "action { c.x ~= E[a.x] }",
       "where=narrowed-rows actions=batches"},
      {"a join narrowed with nothing left",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where prob(e1) > 0.3 and E[c.x] > 0 "
       "action { c.x ~= E[a.x] + E[b.x] }",
       "where=narrowed actions=batches"},
      {"a join whose clause can fail is not narrowed",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where E[a.x] + 1 > 0 and E[a.x] < E[c.x] "
       "action { delete e1 }",
       "where=batch-rows actions=graph"},
      {"a join whose clause can fail reading one variable",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where E[b.x] + 1 > 0 action { b.x ~= 1 }",
       "where=memo actions=batches"},
  };
  const BeliefGraph g = plan_graph();
  for (const Row& row : rows) {
    const ast::RuleDef rule = compile_rule("rule r on M { " + row.body + " }");
    const std::string plan = describe(g, rule);
    EXPECT_EQ(plan, row.plan) << row.what;
    // The pass takes the roads its plan names: "where=X actions=Y" is
    // reported as where.X and actions.Y.
    const std::size_t space = plan.find(' ');
    const std::string where_tag = "where." + plan.substr(6, space - 6);
    const std::string actions_tag = "actions." + plan.substr(space + 9);
    util::road_counts::reset();
    auto run = run_rule_for_each_with_globals_audit(g, rule, {});
    ASSERT_TRUE(run.has_value()) << row.what << ": " << run.error().message;
    ASSERT_GT(run->audit.matches, 0u) << row.what;
    EXPECT_EQ(util::road_counts::taken(where_tag), 1u) << row.what << ": " << where_tag;
    EXPECT_EQ(util::road_counts::taken(actions_tag), 1u) << row.what << ": " << actions_tag;
  }
}

// Each branch that runs a where road, and the walk's compiled comparison,
// notes its own tag: with the road closed, the pass takes the general road
// with the same values, and the tag a row above asserts is not noted, so
// that row would fail.
TEST(PassPlan, ARoadTurnedOffFailsItsRowAndKeepsTheValues) {
  struct Row {
    const char* road;
    std::string body;
  };
  const std::string join = "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where ";
  const Row rows[] = {
      {"where.memo", "for (v: P) where E[v.x] > 0 => { non_bayesian_nudge v.x to E[v.x] + 1 }"},
      {"where.memo", join + "E[b.x] + 1 > 0 action { b.x ~= 1 }"},
      {"where.batch-rows", "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 or prob(e) < 0.1 => { b.x ~= 2 }"},
      {"where.batch-rows", join + "E[a.x] + 1 > 0 and E[a.x] < E[c.x] action { c.x ~= E[a.x] }"},
      {"where.narrowed-rows", join + "prob(e1) > 0.4 and E[a.x] < E[c.x] action { c.x ~= E[a.x] }"},
      {"where.in-walk", "(a:P)-[e:R]->(b:Q) where 0.9 >= prob(e) and prob(e) != 0.5 => { b.x ~= 2 }"},
      {"where.in-walk-rows",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 9 => { non_bayesian_nudge b.x to E[a.x] + 1 }"},
      {"where.in-walk-degrees", "(a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) < 1 and quantile(b.x, 0.9) < 9 "
                                "=> { b.x ~= 2 }"},
      {"walk-filter.compiled", "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[a.x] + 1 }"},
  };
  const BeliefGraph g = plan_graph();
  for (const Row& row : rows) {
    const ast::RuleDef rule = compile_rule("rule r on M { " + row.body + " }");
    util::road_counts::reset();
    auto open = run_rule_for_each_with_globals_audit(g, rule, {});
    ASSERT_TRUE(open.has_value()) << row.body;
    EXPECT_EQ(util::road_counts::taken(row.road), 1u) << row.body;
    util::road_counts::close(row.road);
    util::road_counts::reset();
    auto closed = run_rule_for_each_with_globals_audit(g, rule, {});
    util::road_counts::open_all();
    ASSERT_TRUE(closed.has_value()) << row.body;
    EXPECT_EQ(util::road_counts::taken(row.road), 0u) << row.body;
    EXPECT_EQ(open->audit.matches, closed->audit.matches) << row.body;
    for (std::uint32_t n = 0; n < 6; ++n) {
      EXPECT_EQ(open->graph.get_node_attr_with_deltas(NodeId(n), "x"),
                closed->graph.get_node_attr_with_deltas(NodeId(n), "x"))
          << row.body << " node " << n;
    }
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
