/*
 * Tests one pass of a compiled rule over a BeliefGraph: action results checked against
 * hand-computed posteriors, the audit each pass reports, how matches and actions see each other's
 * writes, that a failing pass leaves the input graph as it was, fixpoint mode, and
 * compute_max_change, which fixpoint convergence is judged by. The helpers run a rule with no
 * globals and read node attribute x and independent edge posteriors through the graph's pending
 * deltas, so changes the pass made but did not compact are still seen. Each rule is compiled from
 * source text, and some tests then edit the AST to reach states the source syntax cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/rule_exec/actions/max_change.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "rule_graph_fixture.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;
using errors::ExecError;
using errors::ExecErrorKind;

// On an error this records a non-fatal gtest failure and returns an empty graph with a default
// audit, so the test keeps running and its later expectations report the mismatch.
RuleRunResult run(const BeliefGraph& g, const ast::RuleDef& rule) {
  auto r = run_rule_with_globals_audit(g, rule, {});
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return {BeliefGraph(), {}};
  }
  return std::move(*r);
}

GaussianPosterior attr(const BeliefGraph& g, std::uint32_t node) {
  return g.get_node_attr_with_deltas(NodeId(node), "x").value();
}

// Dereferences as_independent() unchecked, so the edge must hold an independent Beta posterior
// rather than a competing one.
graph::EdgePosterior::Independent beta(const BeliefGraph& g, std::uint32_t edge) {
  return *g.get_edge_posterior_with_deltas(EdgeId(edge)).value().as_independent();
}

// One match: P0 -R-> Q1 (edge 0, Beta(1, 1)); Q1.x has mean 1, precision 1.
TEST(RuleActions, EachActionWithHandComputedValues) {
  const BeliefGraph g = make_graph({"P", "Q"}, {{0, 1, "R"}});
  struct Case {
    const char* actions;
    GaussianPosterior x;                    // Q1.x afterwards
    graph::EdgePosterior::Independent e;  // edge 0 afterwards
  };
  // Worked numbers for "precision = 2, count = 3" on a prior of mean 1 and precision 1: t = 3 * 2
  // = 6 and P = 1 + 6 = 7, so the mean becomes 1 + (3 - 1) * 6/7. With the defaults, t = 1 and P =
  // 2, giving mean 2; count = 0.5 is raised to 1, which gives the same result.
  const double t = 6.0, p = 7.0;
  const Case cases[] = {
      {"non_bayesian_nudge b.x to 5", {5, 1}, {1, 1}},
      {"non_bayesian_nudge b.x to 5 variance = preserve", {5, 1}, {1, 1}},
      {"non_bayesian_nudge b.x to 5 variance = increase", {5, 0.5}, {1, 1}},
      {"non_bayesian_nudge b.x to 5 variance = increase(factor = 3)", {5, 3}, {1, 1}},
      {"non_bayesian_nudge b.x to 5 variance = decrease", {5, 2}, {1, 1}},
      {"non_bayesian_nudge b.x to 5 variance = decrease(factor = 0.5)", {5, 0.5}, {1, 1}},
      // soft update: t = max(count, 1) * precision; P = max(p, 1e-6) + t.
      {"b.x ~= 3", {1 + (3 - 1) * (1.0 / 2.0), 2}, {1, 1}},
      {"b.x ~= 3 (precision = 2, count = 3)", {1 + (3 - 1) * (t / p), p}, {1, 1}},
      {"b.x ~= 3 (count = 0.5)", {2, 2}, {1, 1}},
      {"let k = E[b.x] * 2; let j = k + 1; non_bayesian_nudge b.x to j", {3, 1}, {1, 1}},
      {"non_bayesian_nudge b.x to E[b.x] + 1; non_bayesian_nudge b.x to E[b.x] * 10", {20, 1}, {1, 1}},
      {"delete e", {1, 1}, {1, 1 + 1e6}},
      {"delete e confidence = LOW", {1, 1}, {1, 1001}},
      {"delete e confidence = high", {1, 1}, {1, 1 + 1e9}},
      {"suppress e", {1, 1}, {1, 11}},
      {"suppress e weight = 2.5", {1, 1}, {1, 3.5}},
  };
  // Each case compiles to a rule with exactly one match. The audit's last field counts action
  // statements, lets included, so it equals rule.actions.size().
  for (const Case& c : cases) {
    ast::RuleDef rule =
        compile_rule(std::string("rule r on M { (a:P)-[e:R]->(b:Q) => { ") + c.actions + " } }");
    RuleRunResult r = run(g, rule);
    EXPECT_EQ(attr(r.graph, 1), c.x) << c.actions;
    EXPECT_EQ(beta(r.graph, 0), c.e) << c.actions;
    EXPECT_EQ(r.audit, (RuleExecutionAudit{"r", "for_each", 1, rule.actions.size()})) << c.actions;
    // The input graph is untouched.
    EXPECT_EQ(attr(g, 1), (GaussianPosterior{1, 1}));
    EXPECT_EQ(beta(g, 0), (graph::EdgePosterior::Independent{1, 1}));
  }
}

TEST(RuleActions, ActionsWithoutSourceSyntax) {
  const BeliefGraph g = make_graph({"P", "Q"}, {{0, 1, "R"}});
  ast::RuleDef rule = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }");
  // Replaces the compiled actions with AST statements directly. ForceAbsent gives the same beta, 1
  // + 1e6, as a source-level delete with default confidence.
  rule.actions = {ast::ActionStmt::SetExpectation{"b", "x", ast::ExprAst::number(4)},
                  ast::ActionStmt::ForceAbsent{"e"}};
  RuleRunResult r = run(g, rule);
  EXPECT_EQ(attr(r.graph, 1), (GaussianPosterior{4, 1}));
  EXPECT_EQ(beta(r.graph, 0), (graph::EdgePosterior::Independent{1, 1 + 1e6}));

  // A later let of a name replaces its value (source programs cannot say
  // this; lowered ones can).
  rule.actions = {ast::ActionStmt::Let{"k", ast::ExprAst::number(1)},
                  ast::ActionStmt::Let{"k", ast::ExprAst::binary(ast::BinaryOp::Add,
                                                                  ast::ExprAst::var("k"),
                                                                  ast::ExprAst::number(1))},
                  ast::ActionStmt::NonBayesianNudge{"b", "x", ast::ExprAst::var("k"), std::nullopt}};
  // The first let gives k = 1 and the second gives k = 1 + 1 = 2, so the nudge target is 2.
  EXPECT_EQ(attr(run(g, rule).graph, 1), (GaussianPosterior{2, 1}));
}

TEST(RulePass, MatchesSeeTheInputGraphAndActionsSeeEarlierMatches) {
  // Two R edges into Q1 (x = 1).
  const BeliefGraph g = make_graph({"P", "Q", "P"}, {{0, 1, "R"}, {2, 1, "R"}});
  // The where clause holds for both matches on the input graph, although the
  // first match's action makes it false for the second.
  RuleRunResult r = run(g, compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where E[b.x] < 1.5 "
                                        "=> { non_bayesian_nudge b.x to E[b.x] + 1 } }"));
  EXPECT_EQ(r.audit.matches, 2u);
  // Both matches target Q1: the first nudges 1 to 2, and the second reads 2 and writes 3.
  EXPECT_EQ(attr(r.graph, 1).mean, 3.0);  // the second match read the first's write

  // No match: the audit is empty and the result shares the input's base.
  RuleRunResult none = run(g, compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where E[b.x] > 9 "
                                           "=> { delete e } }"));
  // With zero matches nothing is copied, so the result still shares the input's base.
  EXPECT_EQ(none.audit, (RuleExecutionAudit{"r", "for_each", 0, 0}));
  EXPECT_TRUE(none.graph.shares_base_with(g));

  // Three matches, two actions (one a let).
  const BeliefGraph three = make_graph({"P", "P", "P"}, {});
  RuleRunResult r3 = run(three, compile_rule("rule r on M { for (v: P) => { let k = 2; "
                                             "non_bayesian_nudge v.x to k } }"));
  // 3 matches times 2 statements (the let counts) gives 6.
  EXPECT_EQ(r3.audit, (RuleExecutionAudit{"r", "for_each", 3, 6}));
}

// Every case must fail, and afterwards nodes 1..3 and edge 0 of g must still hold their starting
// values.
TEST(RulePass, FailuresLeaveNothingBehind) {
  // b = Q1, Q2, Q3 (x = 1, 2, 3): the third match divides by zero.
  const BeliefGraph g = make_graph({"P", "Q", "Q", "Q"}, {{0, 1, "R"}, {0, 2, "R"}, {0, 3, "R"}});
  struct Case {
    const char* what;
    std::function<ast::RuleDef()> rule;
    ExecError want;
  };
  const Case cases[] = {
      {"an action fails at the third match",
       [] {
         return compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { non_bayesian_nudge b.x to "
                             "1 / (E[b.x] - 3) } }");
       },
       ExecError::validation("division by zero")},
      {"a graph update fails",
       [] { return compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e confidence = Medium } }"); },
       ExecError::validation("delete confidence must be 'low' or 'high', got 'medium'")},
      {"the action's variable is looked up among the bindings before its expression",
       [] {
         ast::RuleDef r = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { non_bayesian_nudge b.x to 1 / 0 } }");
         // The expression 1 / 0 would also fail, but retargeting the nudge to the edge variable e
         // yields the internal lookup error instead. This shows the variable is resolved first.
         std::get<ast::ActionStmt::NonBayesianNudge>(r.actions[0].variant).node_var = "e";
         return r;
       },
       ExecError::internal("unknown node var 'e'")},
      {"a mode written with a capital letter",
       [] {
         ast::RuleDef r = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }");
         // Mode names are compared case-sensitively.
         r.mode = "Fixpoint";
         return r;
       },
       ExecError::validation("unknown rule mode: 'Fixpoint' (expected 'for_each' or 'fixpoint')")},
  };
  for (const Case& c : cases) {
    auto r = run_rule_with_globals_audit(g, c.rule(), {});
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
    for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(attr(g, n), (GaussianPosterior{double(n), 1}));
    EXPECT_EQ(beta(g, 0), (graph::EdgePosterior::Independent{1, 1}));
  }
}

TEST(RulePass, FixpointModes) {
  const BeliefGraph g = make_graph({"P", "P"}, {});
  // A constant nudge: the second pass changes nothing.
  RuleRunResult c = run(g, compile_rule("rule c on M { for (v: P) => { non_bayesian_nudge v.x to 7 } "
                                        "mode: fixpoint }"));
  // The audit describes the last pass, in which both matches ran and changed nothing.
  EXPECT_EQ(c.audit, (RuleExecutionAudit{"c", "fixpoint", 2, 2}));
  EXPECT_EQ(attr(c.graph, 0).mean, 7.0);
  EXPECT_EQ(attr(c.graph, 1).mean, 7.0);

  // Stops matching once x reaches 5: the audit describes the last pass.
  RuleRunResult s = run(g, compile_rule("rule s on M { for (v: P) where E[v.x] < 5 => { "
                                        "non_bayesian_nudge v.x to E[v.x] + 1 } mode: fixpoint }"));
  // The final pass finds no node with x below 5, so its audit is empty.
  EXPECT_EQ(s.audit, (RuleExecutionAudit{"s", "fixpoint", 0, 0}));
  EXPECT_EQ(attr(s.graph, 0).mean, 5.0);
  EXPECT_EQ(attr(s.graph, 1).mean, 5.0);

  // Never settles.
  auto r = run_rule_with_globals_audit(
      g, compile_rule("rule grow on M { for (v: P) => { non_bayesian_nudge v.x to E[v.x] + 1 } "
                      "mode: fixpoint }"), {});
  ASSERT_FALSE(r.has_value());
  // The iteration cap is 1000, and exceeding it is an execution error, not a validation error.
  EXPECT_EQ(r.error(), ExecError::execution("Fixpoint rule 'grow' did not converge after 1000 iterations"));

  // A change below the tolerance converges.
  RuleRunResult tiny = run(g, compile_rule("rule t on M { for (v: P) => { non_bayesian_nudge v.x to "
                                           "E[v.x] + 0.0000001 } mode: fixpoint }"));
  // A step of 1e-7 falls below the convergence tolerance, so the pass that makes it counts as
  // settled and its two matches are reported.
  EXPECT_EQ(tiny.audit.matches, 2u);
}

TEST(RulePass, MaxChange) {
  // Edge 0 is Beta(3, 1), so its probability is 3 / 4 = 0.75.
  const BeliefGraph g = make_graph({"P", "Q"}, {{0, 1, "R", 3, 1}});
  BeliefGraph copy = g;
  EXPECT_EQ(compute_max_change(g, copy), 0.0);

  BeliefGraph moved = g;
  ASSERT_TRUE(moved.set_expectation(NodeId(1), "x", 1.0625).has_value());
  // Q1.x moves from 1 to 1.0625, and both values are exact in binary, hence EXPECT_EQ.
  EXPECT_EQ(compute_max_change(g, moved), 0.0625);
  ASSERT_TRUE(moved.observe_edge(EdgeId(0), false).has_value());  // 0.75 -> 0.6
  // Observing false makes the edge Beta(3, 2), probability 0.6. The maximum over both changes,
  // max(0.0625, 0.15), is 0.15.
  EXPECT_DOUBLE_EQ(compute_max_change(g, moved), 0.75 - 0.6);

  // An attribute on one side only is not compared; a NaN difference is not
  // taken.
  BeliefGraph extra = make_graph({"P", "Q"}, {{0, 1, "R", 3, 1}});
  BeliefGraph nan = g;
  ASSERT_TRUE(nan.set_expectation(NodeId(0), "x", std::nan("")).has_value());
  // The difference with a NaN mean is NaN, which is not taken, so the maximum stays 0.
  EXPECT_EQ(compute_max_change(g, nan), 0.0);

  // Different ids at one position never converge.
  std::vector<graph::NodeView> nodes = g.base_nodes();
  std::swap(nodes[0], nodes[1]);
  auto swapped = BeliefGraph::rebuild_with_edges(g, std::span<const graph::NodeView>(nodes),
                                                 std::vector<EdgeId>{EdgeId(0)});
  ASSERT_TRUE(swapped.has_value());
  // After the swap, position 0 holds a different node id, which makes the change infinite.
  EXPECT_EQ(compute_max_change(g, *swapped), std::numeric_limits<double>::infinity());

  // Pending insertions count at their compacted positions.
  BeliefGraph grown = g;
  grown.add_node("P", AttrMap{{"x", GaussianPosterior{0, 1}}});
  // The node added to grown has no counterpart in g, so it adds nothing to the maximum.
  EXPECT_EQ(compute_max_change(g, grown), 0.0);
  BeliefGraph compacted = grown;
  compacted.ensure_owned();
  // ensure_owned moves the pending insertion into the base, at the same position it was counted at
  // before compaction.
  EXPECT_EQ(compute_max_change(grown, compacted), 0.0);
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
