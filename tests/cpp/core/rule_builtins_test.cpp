// The rule built-ins: values computed by hand on a small graph, and each
// function's checks in order with their kinds and exact messages. Every
// case runs on both forms, the reference context's walk and the engine's
// resolved form (on each of its roads), with and without a query cache,
// which must not change a result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "expr_test_support.hpp"
#include "reference/reference_rule_context.hpp"
#include "resolved_rule_support.hpp"

namespace nivorel::engine::testing {
namespace {

using errors::ExecErrorKind;
using graph::BeliefGraph;
using graph::EdgeId;
using graph::NodeId;
using expr_utils::inv_norm_cdf;
using expr_utils::norm_cdf;

// Short aliases for the error kinds keep the case tables on one line each.
constexpr auto V = ExecErrorKind::Validation;
constexpr auto I = ExecErrorKind::Internal;

// Nodes A (0), B (1), C (2). A.x ~ N(1, var 1), A.y ~ N(3, var 0.25) with a
// stored correlation 0.5; B.x ~ N(0, var 4). Edge e (0): an independent
// `knows` edge A -> B with Beta(3, 1) (probability 0.75) and weight mean 2.
// Edges 1 and 2: the competing `likes` edges A -> B and A -> C of one group
// with concentrations [3, 1] (mean probabilities 0.75 and 0.25).
BeliefGraph fixture() {
  // The second number of each attribute pair is a precision: A.y's {3, 4} gives variance 0.25 and
  // B.x's {0, 0.25} gives variance 4, as the moment cases confirm.
  BeliefGraph g;
  g.add_node("Person", graph::AttrMap{{"x", {1.0, 1.0}}, {"y", {3.0, 4.0}}});
  g.add_node("Person", graph::AttrMap{{"x", {0.0, 0.25}}, {"y", {0.0, 1.0}}});
  // C has no y, which the variance(C.y) case relies on.
  g.add_node("Person", graph::AttrMap{{"x", {0.0, 1.0}}});
  g.add_edge(NodeId(0), NodeId(1), "knows", 3.0, 1.0);
  // Concentrations [3, 1] give mean probabilities 3/4 and 1/4 for the group's two edges.
  auto post = graph::DirichletPosterior::make(std::vector<double>{3.0, 1.0});
  auto group = graph::CompetingEdgeGroup::make(graph::CompetingGroupId(0), NodeId(0), "likes",
                                               {NodeId(1), NodeId(2)}, std::move(*post));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
  // The competing edges are inserted with explicit ids 1 and 2 and member indices 0 and 1 of group
  // 0, so their ids follow edge 0.
  g.insert_edge(graph::EdgeData{graph::EdgePosterior::competing(graph::CompetingGroupId(0), 0),
                                graph::make_shared_str("likes"), EdgeId(1), NodeId(0), NodeId(1)});
  g.insert_edge(graph::EdgeData{graph::EdgePosterior::competing(graph::CompetingGroupId(0), 1),
                                graph::make_shared_str("likes"), EdgeId(2), NodeId(0), NodeId(2)});
  g.ensure_owned();
  // Setup results are checked with EXPECT, so a failing setup shows up in every case that uses the
  // fixture.
  EXPECT_TRUE(g.set_edge_weight_prior(EdgeId(0), 2.0, 1.0).has_value());
  EXPECT_TRUE(g.set_attr_correlation(NodeId(0), "x", "y", 0.5).has_value());
  return g;
}

// Each node variable yields its id as a number when read bare, so "B" evaluates to 1.
const rule_exec::NodeBinding kNodes[] = {{"A", NodeId(0)}, {"B", NodeId(1)}, {"C", NodeId(2)}};
// Only edges 0 and 1 are bound; edge 2 has no variable.
const rule_exec::EdgeBinding kEdges[] = {{"e", EdgeId(0)}, {"l", EdgeId(1)}};
// k appears twice to show that the latest let wins, giving 2.
const rule_exec::NamedValue kLocals[] = {{"q", 0.5}, {"k", 1.0}, {"k", 2.0}};
// Locals are looked up before globals, so k is 2, not 99. Globals come before bindings, so a bare
// e is 5, not edge id 0; edge built-ins such as prob(e) still read the edge binding.
const rule_exec::NamedValue kGlobals[] = {{"g", 7.0}, {"k", 99.0}, {"e", 5.0}};

// An empty message means the case expects success with the value in expected.
struct Case {
  const char* text;
  double expected = 0.0;  // when message is empty
  ExecErrorKind kind = V;
  std::string message = {};
};
// gtest prints the expression text for a failing parameter instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

Case ok(const char* text, double v) { return Case{text, v}; }
Case err(const char* text, ExecErrorKind kind, std::string message) {
  return Case{text, 0.0, kind, std::move(message)};
}

// ASSERT ends the case when success or failure is the wrong one, before the value or error is
// read.
void expect_outcome(const Case& c, const errors::ExecResult<double>& r, const char* form) {
  if (c.message.empty()) {
    ASSERT_TRUE(r.has_value()) << form << ": " << r.error().message;
    EXPECT_DOUBLE_EQ(*r, c.expected) << form;
  } else {
    ASSERT_FALSE(r.has_value()) << form << ": value " << *r;
    EXPECT_EQ(r.error().message, c.message) << form;
    EXPECT_EQ(r.error().kind, c.kind) << form;
  }
}

// Each run gets a fresh fixture; both forms see the same bindings, locals, globals and cache.
void check(const Case& c, rule_exec::RuleQueryCache* cache) {
  BeliefGraph g = fixture();
  const ast::ExprAst e = parse_expr(c.text);
  rule_exec::RuleExprContext ctx(kNodes, kEdges, kLocals, kGlobals, cache);
  expect_outcome(c, expr_eval::eval_expr_core(e, g, ctx), "reference");
  expect_outcome(c, testing::eval_resolved(e, kNodes, kEdges, kLocals, kGlobals, g, cache), "resolved");
}

class RuleBuiltin : public ::testing::TestWithParam<Case> {};

TEST_P(RuleBuiltin, WithoutCache) { check(GetParam(), nullptr); }
// The second run is served from the cache the first one filled, so cached answers must equal fresh
// ones.
TEST_P(RuleBuiltin, WithCache) {
  rule_exec::RuleQueryCache cache;
  check(GetParam(), &cache);
  check(GetParam(), &cache);  // a second time from the filled cache
}

// winner(A, likes) yields B's id 1, so == B is 1 and == C is 0. Name lookup is case-sensitive:
// Prob is unknown.
INSTANTIATE_TEST_SUITE_P(
    Variables, RuleBuiltin,
    ::testing::Values(ok("q", 0.5), ok("k", 2.0),  // the latest let of a name
                      ok("g", 7.0), ok("e", 5.0),  // globals hide bindings
                      ok("B", 1.0), ok("l", 1.0),  // ids as numbers
                      ok("winner(A, likes) == B", 1.0), ok("winner(A, likes) == C", 0.0),
                      err("zz", I, "unbound variable 'zz'"),
                      err("A.x > 1", I,
                          "bare field access not supported; use E[Node.attr]: Var(\"A\")"),
                      err("foo(1)", I, "unknown function 'foo'"),
                      err("Prob(l)", I, "unknown function 'Prob'")));

// As these cases show, a named argument after the positional one passes, while one in first place
// is refused. stddev(B.x) is sqrt(4) = 2, and effective_n(A.y) equals A.y's precision, 4.
INSTANTIATE_TEST_SUITE_P(
    Moments, RuleBuiltin,
    ::testing::Values(
        ok("E[A.x]", 1.0), ok("E(A.y, p = 1)", 3.0), ok("variance(A.y)", 0.25),
        ok("stddev(B.x)", 2.0), ok("effective_n(A.y)", 4.0),
        err("E(p = 1)", I, "E() does not accept named arguments"),
        err("E(p = 1, A.x)", I, "E() does not accept named arguments"),
        err("E(A.x, B.x)", I, "E[] expects one positional argument"),
        err("E(3)", I, "E[] requires a field expression"),
        err("E(f(A).x)", I, "E[] requires NodeVar.attr"),
        err("E[Z.x]", I, "unknown node var 'Z'"),
        err("E[A.nope]", I, "missing attr 'nope'"),
        err("variance(A.x, A.y)", I, "variance() expects one positional argument"),
        err("stddev(1)", I, "stddev() requires a field expression"),
        err("effective_n(f(A).x)", I, "effective_n() requires NodeVar.attr"),
        err("variance(C.y)", I, "missing attr 'y'")));

// quantile is mean + sd·Φ⁻¹(p), so for A.y at 0.975 it is 3 + 0.5·Φ⁻¹(0.975). ci_lo and ci_hi at
// 0.95 use the two-sided 0.975 point. p must be a plain number literal: a bound local q and the
// negated -0.5 both fail as not numeric, and 0 and 1 fall outside the open interval.
INSTANTIATE_TEST_SUITE_P(
    Intervals, RuleBuiltin,
    ::testing::Values(
        ok("quantile(A.x, 0.5)", 1.0), ok("quantile(A.y, 0.975)", 3.0 + 0.5 * inv_norm_cdf(0.975)),
        ok("quantile(A.x, 0.5, zz)", 1.0),  // further arguments are ignored
        err("quantile(p = 0.5, A.x)", I, "quantile(): named args not supported"),
        err("quantile(A.x)", I, "quantile(): requires field and p arguments"),
        err("quantile(A.x, q)", V, "quantile(): p must be numeric"),
        err("quantile(A.x, -0.5)", V, "quantile(): p must be numeric"),
        err("quantile(A.x, 1)", V, "quantile(): p must be in (0,1)"),
        err("quantile(A.x, 0)", V, "quantile(): p must be in (0,1)"),
        err("quantile(3, 0.5)", I, "quantile(): first argument must be a field expression"),
        err("quantile(f(A).x, 0.5)", I, "quantile(): first argument must be NodeVar.attr"),
        ok("ci_lo(A.y, 0.95)", 3.0 - 0.5 * inv_norm_cdf(0.975)),
        ok("ci_hi(A.y, 0.95)", 3.0 + 0.5 * inv_norm_cdf(0.975)),
        err("ci_lo(p = 0.9, A.y)", I, "ci_lo() does not accept named arguments"),
        err("ci_hi(A.y)", I, "ci_lo/ci_hi() expects field and p"),
        err("ci_hi(A.y, 0.9, 1)", I, "ci_lo/ci_hi() expects field and p"),
        err("ci_lo(A.y, q)", V, "ci(): p must be numeric"),
        err("ci_lo(A.y, 1)", V, "ci(): p must be in (0,1)"),
        err("ci_hi(3, 0.9)", I, "ci() requires a field expression"),
        err("ci_hi(f(A).y, 0.9)", I, "ci() requires NodeVar.attr")));

// Attributes on different nodes give cov 0 without reading them, so B.nope passes. For one node,
// cov = 0.5·sqrt(1·0.25) = 0.25, and corr is symmetric.
INSTANTIATE_TEST_SUITE_P(
    Covariances, RuleBuiltin,
    ::testing::Values(
        ok("cov(A.x, B.nope)", 0.0),  // different nodes: nothing is read
        ok("cov(A.x, A.y)", 0.5 * std::sqrt(1.0 * 0.25)), ok("corr(A.x, A.x)", 1.0),
        ok("corr(A.x, A.y)", 0.5), ok("corr(A.y, A.x)", 0.5),
        err("cov(p = 1)", I, "cov() does not accept named arguments"),
        err("cov(A.x)", V, "cov() expects two positional NodeVar.attr arguments"),
        err("corr(3, A.x)", V, "corr(): arguments must be NodeVar.attr"),
        err("corr(A.x, f(A).y)", V, "corr(): arguments must reference node variables"),
        err("cov(A.x, Z.y)", I, "unknown node var 'Z'"),
        err("cov(A.x, A.nope)", I, "missing attr 'nope'")));

// prob(A.x > A.y) treats the sides as independent: var = 1 + 0.25 = 1.25, d = -2. With a literal
// on the left, 0 <= A.x is the complement of Φ(-1), which is Φ(1). prob_correlated(A.x > B.x)
// spans two nodes, so r = 0, var = 1 + 4 = 5 and d = 1. In the double-rho case 0.5 wins, giving
// var 0.75 and the complement for <.
INSTANTIATE_TEST_SUITE_P(
    Probabilities, RuleBuiltin,
    ::testing::Values(
        ok("prob(e)", 0.75), ok("prob(l)", 0.75), ok("prob(e, p = 1)", 0.75),
        ok("prob(A.x > 0)", norm_cdf(1.0)), ok("prob(A.x >= 0)", norm_cdf(1.0)),
        ok("prob(A.x < 0)", 1.0 - norm_cdf(1.0)), ok("prob(0 <= A.x)", norm_cdf(1.0)),
        // prob never uses a stored correlation: var = 1 + 1.
        ok("prob(A.x >= A.x)", norm_cdf(0.0)),
        ok("prob(A.x > A.y)", norm_cdf(-2.0 / std::sqrt(1.25))),
        ok("prob(2 > 1)", 1.0), ok("prob(1 > 1)", 0.0), ok("prob(1 < 2)", 1.0),
        ok("prob(1 <= 1)", 0.0),
        err("prob(p = 1, e)", I, "prob() does not accept named arguments"),
        err("prob(e, l)", I, "prob() expects one positional argument"),
        err("prob(3)", I, "prob(): argument must be an edge variable or comparison"),
        err("prob(A)", I, "unknown edge var 'A'"),
        err("prob(A.x == B.x)", V, "prob(): only supports comparisons like prob(A > B)"),
        err("prob(A.x + 1 > B.x)", V, "prob(): only supports node.attr or numeric in comparisons"),
        err("prob(A.x > -1)", V, "prob(): only supports node.attr or numeric in comparisons"),
        err("prob(f(A).x > 0)", V, "prob(): comparison must reference node variables"),
        err("prob(A.nope > 0)", I, "missing attr 'nope'"),
        // prob_correlated reads the stored correlation of one node's attributes.
        ok("prob_correlated(A.x >= A.x)", 0.0),
        ok("prob_correlated(A.x > A.y)", norm_cdf(-2.0 / std::sqrt(0.75))),
        ok("prob_correlated(A.x > A.y, rho = 0)", norm_cdf(-2.0 / std::sqrt(1.25))),
        ok("prob_correlated(A.x > B.x)", norm_cdf(1.0 / std::sqrt(5.0))),
        ok("prob_correlated(A.x < A.y, rho = 0.2, rho = 0.5)", 1.0 - norm_cdf(-2.0 / std::sqrt(0.75))),
        err("prob_correlated(A.x > 0, A.y > 0)", V,
            "prob_correlated() expects one positional comparison argument"),
        err("prob_correlated(A.x > 0, q = 1, rho = 1 / 0)", V,
            "prob_correlated(): unknown named argument 'q'; expected rho"),
        err("prob_correlated(A.x > 0, rho = 1 / 0, q = 1)", V, "division by zero"),
        err("prob_correlated(A.x > 0, rho = 1.5)", V,
            "prob_correlated(): rho must be finite and in [-1, 1]"),
        err("prob_correlated(e, rho = 2)", V, "prob_correlated(): rho must be finite and in [-1, 1]"),
        err("prob_correlated(e)", V, "prob_correlated(): argument must be a comparison like A.x > B.x"),
        err("prob_correlated(A.x == 0)", V,
            "prob_correlated(): only supports comparisons like prob_correlated(A > B)"),
        err("prob_correlated(Z.x > B.x)", I, "unknown node var 'Z'")));

// Φ(1) ≈ 0.841, which clears p = 0.8 but not 0.85. With rho = 1 on the same attribute the variance
// is 0 and the means are equal, so the event counts as 0. The independent case derives its
// expectation from Φ(0) against 0.5 rather than a fixed number.
INSTANTIATE_TEST_SUITE_P(
    Credible, RuleBuiltin,
    ::testing::Values(
        ok("credible(e)", 0.0), ok("credible(e, p = 0.75)", 1.0),  // P exactly p
        ok("credible(e, p = 0.7500001)", 0.0), ok("credible(A.x > 0, p = 0.8)", 1.0),
        ok("credible(A.x > 0, p = 0.85)", 0.0), ok("credible(1 < 2, p = 1)", 1.0),
        // Without rho the sides are independent, even for one node.
        ok("credible(A.x >= A.x, p = 0.5)", norm_cdf(0.0) >= 0.5 ? 1.0 : 0.0),
        ok("credible(A.x >= A.x, p = 0.5, rho = 1)", 0.0),
        err("credible()", V, "credible(): expects one positional event argument"),
        err("credible(e, l)", V, "credible(): expects one positional event argument"),
        err("credible(e, q = 1)", V, "credible(): unknown named argument 'q'; expected p or rho"),
        err("credible(e, p = 1 / 0, q = 1)", V, "division by zero"),
        err("credible(e, p = 1.5)", V, "credible(): p must be finite and in [0, 1]"),
        err("credible(e, p = -0.1)", V, "credible(): p must be finite and in [0, 1]"),
        err("credible(e, p = 2, rho = 2)", V, "credible(): p must be finite and in [0, 1]"),
        err("credible(e, rho = -1.01)", V, "credible(): rho must be finite and in [-1, 1]"),
        err("credible(3)", V, "credible(): event must be an edge variable or comparison"),
        err("credible(A.x == 1)", V, "credible(): only supports comparisons like credible(A > B)"),
        err("credible(Z)", I, "unknown edge var 'Z'")));

// degree(A) counts all three outgoing edges of A; at min_prob 0.5 the two at 0.75 remain, and at
// 0.8 none. Unlike prob_correlated's rho, the first min_prob counts and later arguments are not
// looked at. Named arguments are evaluated before the node is checked, so a division by zero is
// reported first. The winner epsilon cases sit on either side of 0.5, the gap between the means
// 0.75 and 0.25. winner gives -1 and entropy gives 0 where no competing group is found.
INSTANTIATE_TEST_SUITE_P(
    Structure, RuleBuiltin,
    ::testing::Values(
        ok("weight(e)", 2.0),
        err("weight(p = 1)", I, "weight() does not accept named arguments"),
        err("weight()", I, "weight() expects one positional argument"),
        err("weight(3)", I, "weight(): argument must be an edge variable"),
        err("weight(A)", I, "unknown edge var 'A'"),
        ok("degree(A)", 3.0), ok("degree(A, min_prob = 0.5)", 2.0),
        ok("degree(A, min_prob = 0.8)", 0.0), ok("degree(B)", 0.0),
        ok("degree(A, min_prob = 0.5, min_prob = 0.9)", 2.0),  // the first one counts
        ok("degree(A, zz, other = zz)", 3.0),                  // the rest is not looked at
        err("degree()", I, "degree(): missing node argument"),
        err("degree(min_prob = 1)", I, "degree(): missing node argument"),
        err("degree(3, min_prob = 1 / 0)", V, "division by zero"),
        err("degree(3)", I, "degree(): first argument must be a node variable"),
        err("degree(e)", I, "unknown node var 'e'"),
        ok("winner(A, likes)", 1.0), ok("winner(B, likes)", -1.0), ok("winner(A, knows)", -1.0),
        ok("winner(A, likes, epsilon = 0.49)", 1.0), ok("winner(A, likes, epsilon = 0.51)", -1.0),
        err("winner(A)", I, "winner(): requires node and edge_type arguments"),
        err("winner(3, likes, epsilon = 1 / 0)", V, "division by zero"),
        err("winner(3, likes)", I, "winner(): first argument must be a node variable"),
        err("winner(A, 3)", I, "winner(): edge_type must be an identifier"),
        err("winner(Z, likes)", I, "unknown node var 'Z'"),
        ok("entropy(B, likes)", 0.0), ok("entropy(A, knows)", 0.0),
        err("entropy(A)", I, "entropy(): requires node and edge_type arguments"),
        err("entropy(3, likes)", I, "entropy(): first argument must be a node variable"),
        err("entropy(A, 3)", I, "entropy(): edge_type must be an identifier"),
        err("entropy(Z, likes)", I, "unknown node var 'Z'")));

// This uses the natural log, so the expected value is about 0.5623. It runs with no locals, no
// globals and no cache.
TEST(RuleBuiltinNumbers, EntropyOfTheGroup) {
  // The Shannon entropy of the mean probabilities 3/4 and 1/4.
  double expected = -(0.75 * std::log(0.75) + 0.25 * std::log(0.25));
  BeliefGraph g = fixture();
  rule_exec::RuleExprContext ctx(kNodes, kEdges, {}, {});
  const ast::ExprAst e = parse_expr("entropy(A, likes)");
  for (auto r : {expr_eval::eval_expr_core(e, g, ctx), testing::eval_resolved(e, kNodes, kEdges, {}, {}, g)}) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_NEAR(*r, expected, 1e-12);
  }
}

// Each clause holds (0.75 > 0.5, 1 < 3, 2 == 2), so the conjunction is 1. The two forms share one
// cache.
TEST(RuleBuiltinNumbers, WhereClauseCombinesBuiltins) {
  BeliefGraph g = fixture();
  rule_exec::RuleQueryCache cache;
  rule_exec::RuleExprContext ctx(kNodes, kEdges, {}, {}, &cache);
  const ast::ExprAst e = parse_expr("prob(e) > 0.5 and E[A.x] < E[A.y] and degree(A, min_prob = 0.5) == 2");
  for (auto r : {expr_eval::eval_expr_core(e, g, ctx), testing::eval_resolved(e, kNodes, kEdges, {}, {}, g, &cache)}) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, 1.0);
  }
}

// The cache answers exactly as the graph does, also with pending changes in
// the graph's log (inserted edges, changed edge beliefs) and when switched
// to another graph.
TEST(RuleQueryCache, AgreesWithTheGraphOnRandomGraphs) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    BeliefGraph g;
    // Each round has 1 to 12 nodes, up to 39 edges and Beta parameters between 0.5 and 7.5, with
    // edge types drawn from two names.
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) g.add_node("N", graph::AttrMap{});
    int edges = static_cast<int>(rng() % 40);
    for (int i = 0; i < edges; ++i) {
      NodeId s(rng() % n), d(rng() % n);
      double a = 0.5 + (rng() % 8), b = 0.5 + (rng() % 8);
      g.add_edge(s, d, (rng() % 2) ? "t" : "u", a, b);
      // ensure_owned runs after about one edge in five, so some edges are added after it and some
      // before.
      if (rng() % 5 == 0) g.ensure_owned();
    }
    // Observed ids are drawn below the edge count, so they name existing edges.
    for (int i = 0; i < 3 && edges > 0; ++i) {
      EXPECT_TRUE(g.observe_edge(EdgeId(rng() % edges), rng() % 2 == 0).has_value());
    }
    rule_exec::RuleQueryCache cache;
    // node == n names no node, and -1 and NaN are included among the thresholds, so the cache must
    // match the graph on those too.
    for (int node = 0; node <= n; ++node) {  // one id past the last node too
      for (double min_prob : {0.0, 0.25, 0.5, 0.75, 1.0, -1.0,
                              std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(cache.degree_outgoing(g, NodeId(node), min_prob),
                  g.degree_outgoing(NodeId(node), min_prob))
            << "round " << round << " node " << node << " min_prob " << min_prob;
      }
    }
    // The same cache asked about a changed copy starts afresh.
    BeliefGraph h = g;
    h.add_edge(NodeId(0), NodeId(0), "t", 1.0, 1.0);
    EXPECT_EQ(cache.degree_outgoing(h, NodeId(0), 0.0), h.degree_outgoing(NodeId(0), 0.0));
    EXPECT_EQ(cache.degree_outgoing(g, NodeId(0), 0.0), g.degree_outgoing(NodeId(0), 0.0));
  }
}

}  // namespace
}  // namespace nivorel::engine::testing
