// The plan of a rule pass: which where and action roads it chooses for
// representative rules, that the pass then takes exactly those roads, that
// each road is noted by the branch that runs it (closing it keeps the
// values), and the work its fast components count.
// rule_resolved_test holds the roads to the reference pass's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/metrics/fold_order.hpp"
#include "metric_test_support.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "rule_graph_fixture.hpp"
#include "support/rule_matches.hpp"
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
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] > E[a.x] => { non_bayesian_nudge b.x to E[a.x] + 1 }",
       "where=in-walk-rows actions=batches"},
      {"a node variable's degree against a number is answered in the walk beside a moment and credible",
       "(a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) < 9 and quantile(b.x, 0.9) > E[a.x] and "
       "credible(e, p = 0.1) >= 0 => { b.x ~= 2 }",
       "where=in-walk-degrees actions=batches"},
      {"one node's moments against numbers are decided per node beside the degree and credible tests",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and degree(a, min_prob = 0.5) < 9 and quantile(b.x, 0.9) > -9 "
       "and credible(e, p = 0) == 1 => { non_bayesian_nudge b.x to E[b.x] + 1 }",
       "where=in-walk-nodes actions=batches"},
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
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where prob(e1) > 0.4 and (E[a.x] < E[c.x] or E[c.x] > 5) "
       "action { c.x ~= E[a.x] }",
       "where=narrowed-rows actions=batches"},
      {"a join narrowed, the rest one comparison of carried values",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where prob(e1) > 0.4 and E[a.x] < E[c.x] "
       "action { c.x ~= E[a.x] }",
       "where=narrowed-compare actions=batches"},
      {"a join whose whole clause compares carried values, nothing narrowed",
       "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where E[c.x] != prob(e1) action { c.x ~= E[a.x] }",
       "where=narrowed-compare actions=batches"},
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

// What a rule pass gives on `g`, in text: its matches in action order and
// every node's x and edge's probability after its actions.
std::string pass_outcome(const BeliefGraph& g, const ast::RuleDef& rule) {
  std::string out;
  auto matches = testing::find_rule_matches(g, rule, {});
  if (!matches) return "error: " + matches.error().message;
  for (std::size_t i = 0; i < matches->size(); ++i) {
    for (std::uint32_t id : matches->row(i)) out += std::to_string(id) + ",";
    out += ";";
  }
  auto run = run_rule_for_each_with_globals_audit(g, rule, {});
  if (!run) return out + " error: " + run.error().message;
  out += " matches " + std::to_string(run->audit.matches) + ":";
  // Values by their bits: equal outcomes are equal bit for bit.
  auto bits = [](double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); };
  for (std::uint32_t n = 0; n < 6; ++n) {
    const auto x = run->graph.get_node_attr_with_deltas(NodeId(n), "x");
    out += x ? " " + bits(x->mean) + "/" + bits(x->precision) : std::string(" -");
  }
  for (std::uint32_t e = 0; e < 6; ++e) {
    auto p = run->graph.prob_mean(EdgeId(e));
    out += " " + (p ? bits(*p) : std::string("-"));
  }
  return out;
}

// The visiting order sort_fold_order gives `keys` (ids in order).
std::string fold_outcome(const std::vector<double>& keys) {
  std::vector<metrics::FoldEntry> entries;
  for (std::uint32_t i = 0; i < keys.size(); ++i) entries.push_back({NodeId(i), i, metrics::key_order_bits(keys[i])});
  if (!metrics::sort_fold_order(entries)) return "stopped";
  std::string out;
  for (const metrics::FoldEntry& e : entries) out += std::to_string(e.node.value) + " ";
  return out;
}

// The value (or error) of the metric expression `source` on `g`, as a run
// gives it.
std::string metric_outcome(const BeliefGraph& g, const std::string& source) {
  return metrictest::outcome_text(metrics::eval_metric_expr(metrictest::parse_metric(source), g,
                                                            metrics::MetricRegistry::with_builtins(), {}));
}

// Each branch that runs a road with a general one beside it notes its own
// tag: with the road closed, the operation takes another road with the same
// values, and the tag a row of the tables above (or of rule_resolved_test,
// rule_matching_test and fold_order_test) asserts is not noted, so that row
// would fail. `also` is closed in both runs: the road under test is taken
// only once a faster one is closed.
TEST(PassPlan, ARoadTurnedOffFailsItsRowAndKeepsTheValues) {
  struct Row {
    const char* road;
    std::function<std::string()> outcome;
    const char* also = nullptr;
  };
  const BeliefGraph g = plan_graph();
  auto rule = [&](std::string body) {
    return [&g, body = std::move(body)] { return pass_outcome(g, compile_rule("rule r on M { " + body + " }")); };
  };
  const std::string join = "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where ";
  std::vector<double> shuffled;  // more keys than the merge road takes, out of order, with ties
  for (std::uint32_t i = 0; i < 300; ++i) shuffled.push_back(static_cast<double>((i * 37) % 101) - 50.0);
  std::vector<double> sorted = shuffled;
  std::sort(sorted.begin(), sorted.end());
  const Row rows[] = {
      {"where.memo", rule("for (v: P) where E[v.x] > 0 => { non_bayesian_nudge v.x to E[v.x] + 1 }")},
      {"where.memo", rule(join + "E[b.x] + 1 > 0 action { b.x ~= 1 }")},
      {"where.batch-rows", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 or prob(e) < 0.1 => { b.x ~= 2 }")},
      {"where.batch-rows", rule(join + "E[a.x] + 1 > 0 and E[a.x] < E[c.x] action { c.x ~= E[a.x] }")},
      {"where.narrowed-rows",
       rule(join + "prob(e1) > 0.4 and (E[a.x] < E[c.x] or E[c.x] > 5) action { c.x ~= E[a.x] }")},
      {"where.narrowed-compare", rule(join + "prob(e1) > 0.4 and E[a.x] < E[c.x] action { c.x ~= E[a.x] }")},
      {"where.narrowed-compare", rule(join + "E[a.x] >= E[c.x] action { c.x ~= E[a.x] }")},
      {"where.narrowed", rule(join + "prob(e1) > 0.3 and E[c.x] > 0 action { c.x ~= E[a.x] + E[b.x] }")},
      {"narrow-probs.walk", rule(join + "prob(e1) > 0.4 and E[a.x] < E[c.x] action { c.x ~= E[a.x] }")},
      {"where.in-walk", rule("(a:P)-[e:R]->(b:Q) where 0.9 >= prob(e) and prob(e) != 0.5 => { b.x ~= 2 }")},
      {"where.in-walk-rows",
       rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] > E[a.x] => { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"where.in-walk-degrees",
       rule("(a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) < 1 and quantile(b.x, 0.9) > E[a.x] => { b.x ~= 2 }")},
      {"where.in-walk-nodes", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 4 and degree(a) < 2 "
                                   "and credible(e, p = 0.6) == 1 => { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"walk-filter.node-bits", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 4 and degree(a) < 2 "
                                     "and credible(e, p = 0.6) == 1 => { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"walk-filter.compiled",
       rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"walk-filter.compiled-bits", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 4 and degree(a) < 2 "
                                         "=> { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"actions.batches", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[a.x] + 1 }")},
      {"attr-column.shared", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < E[a.x] => { b.x ~= 2 }")},
      {"candidates.type-span", rule("(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { b.x ~= 2 }")},
      {"labels.one-label",
       [&] {
         const BeliefGraph one = make_graph(std::vector<std::string>(6, "P"), {{0, 1, "R", 3, 1}, {3, 4, "R", 1, 3},
                                                                               {0, 4, "R", 2, 2}, {1, 2, "S", 3, 1}});
         return pass_outcome(one, compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) >= 0.5 => "
                                               "{ non_bayesian_nudge b.x to E[a.x] + 1 } }"));
       }},
      {"actions.direct", rule("for (v: P) where E[v.x] > 0 => { let y = E[v.x] * 2 v.x ~= y }"), "actions.batches"},
      {"match-sort.packed", rule(join + "E[a.x] < E[c.x] action { c.x ~= E[a.x] }")},
      {"match-sort.wide", rule(join + "E[a.x] < E[c.x] action { c.x ~= E[a.x] }"), "match-sort.packed"},
      {"fold-order.radix", [&] { return fold_outcome(shuffled); }},
      {"fold-order.listed", [&] { return fold_outcome(sorted); }},
      {"fold-step.chain",
       [&] { return metric_outcome(g, "nodes(P) |> order_by(-E[node.x]) |> fold(init = 1, step = value * 0.5 + E[node.x])"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.road);
    if (row.also != nullptr) util::road_counts::close(row.also);
    util::road_counts::reset();
    const std::string open = row.outcome();
    EXPECT_GE(util::road_counts::taken(row.road), 1u);
    util::road_counts::close(row.road);
    util::road_counts::reset();
    const std::string closed = row.outcome();
    util::road_counts::open_all();
    EXPECT_EQ(util::road_counts::taken(row.road), 0u);
    EXPECT_EQ(open, closed);
    EXPECT_EQ(open.find("error"), std::string::npos) << open;
  }
}

// The fast components count their work (util/road_counts.hpp): the
// candidate walk the candidates it answered itself and those it dropped and
// the degree tests it ran, the memo the answers it gave again. A component
// that stopped doing its work would keep the values and the road tags, and
// fail here. On plan_graph the R edges are 0 -> 1 (p 0.75), 3 -> 4 (0.25)
// and 0 -> 4 (0.5); node 0 has two outgoing edges of p >= 0.5, node 3
// none; the join has five matches, three of them with b = 4.
TEST(PassPlan, TheFastComponentsCountTheirWork) {
  struct Row {
    const char* what;
    std::string body;
    std::uint64_t answered;
    std::uint64_t dropped;
    std::uint64_t degree_tests;
    std::uint64_t reused;
  };
  const std::string join = "pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) where ";
  const Row rows[] = {
      {"the walk answers every candidate and drops the one below 0.3",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { b.x ~= 2 }", 3, 1, 0, 0},
      {"a comparison of means beside the test answers everywhere: the same drop",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] > E[a.x] => { b.x ~= 2 }", 3, 1, 0, 0},
      {"the degree tests run on every candidate and drop node 0's two edges",
       "(a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) < 1 and quantile(b.x, 0.9) > E[a.x] => { b.x ~= 2 }", 3,
       2, 3, 0},
      {"the degree tests run only where the probability test holds",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and degree(b) < 9 and E[b.x] > E[a.x] => { b.x ~= 2 }", 3, 1, 2, 0},
      {"node tests decided per node (the degree tests with them) drop 0 -> 4, the probability 3 -> 4",
       "(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 4 and degree(a) < 9 => { b.x ~= 2 }", 3, 2, 0, 0},
      {"a clause of no variable is asked once", "(a:P)-[e:R]->(b:Q) where 1 > 0 => { b.x ~= 2 }", 0, 0, 0, 2},
      {"a join's clause of b is asked once per b", join + "E[b.x] + 1 > 0 action { b.x ~= 1 }", 0, 0, 0, 3},
  };
  const BeliefGraph g = plan_graph();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ast::RuleDef rule = compile_rule("rule r on M { " + row.body + " }");
    util::road_counts::reset();
    auto run = run_rule_for_each_with_globals_audit(g, rule, {});
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(util::road_counts::taken("walk.answered"), row.answered);
    EXPECT_EQ(util::road_counts::taken("walk.dropped"), row.dropped);
    EXPECT_EQ(util::road_counts::taken("walk.degree-tests"), row.degree_tests);
    EXPECT_EQ(util::road_counts::taken("memo.reused"), row.reused);
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
