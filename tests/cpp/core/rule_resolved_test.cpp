// A rule pass resolves its where clause and actions once (variables by
// position, attributes and edge probabilities read from columns of the input
// graph); these tests hold it to the reference way of the same pass: every
// candidate match's where clause walked by name in the reference context,
// then the reference execute_actions per kept match. Values and errors must
// agree, on graphs whose log holds pending changes as well as on compacted
// ones.
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "expr_test_support.hpp"
#include "reference/reference_rule_context.hpp"
#include "rule_graph_fixture.hpp"
#include "support/rule_matches.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;
using errors::ExecResult;

// The pass done the reference way: the where clause walked by name, then
// the reference actions per kept match.
ExecResult<BeliefGraph> reference_pass(const BeliefGraph& g, const ast::RuleDef& rule,
                                   std::span<const NamedValue> globals) {
  ast::RuleDef all = rule;
  all.where_expr.reset();
  NIVOREL_ASSIGN_OR_RETURN(MatchSet matches, find_rule_matches(g, all, globals));
  const ast::ExprAst* where = rule.where_expr ? &*rule.where_expr : nullptr;
  std::vector<MatchBindings> kept;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    MatchBindings b = matches.bindings(i);
    NIVOREL_ASSIGN_OR_RETURN(bool keep, evaluate_where_clause(where, b, globals, g));
    if (keep) kept.push_back(std::move(b));
  }
  BeliefGraph working = g;
  if (kept.empty()) return working;
  working.ensure_owned();
  for (const MatchBindings& b : kept) NIVOREL_TRY(execute_actions(working, rule.actions, b, globals));
  return working;
}

// Every node's x and y (bit for bit: NaN too) and every edge's posterior,
// read through the log.
void expect_same_graph(const BeliefGraph& want, const BeliefGraph& got, std::size_t nodes,
                       std::size_t edges, const std::string& what) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (std::uint32_t n = 0; n < nodes; ++n) {
    for (const char* attr : {"x", "y"}) {
      auto a = want.get_node_attr_with_deltas(NodeId(n), attr);
      auto b = got.get_node_attr_with_deltas(NodeId(n), attr);
      ASSERT_EQ(a.has_value(), b.has_value()) << what << " node " << n << "." << attr;
      if (a) {
        EXPECT_EQ(bits(a->mean), bits(b->mean)) << what << " node " << n << "." << attr;
        EXPECT_EQ(bits(a->precision), bits(b->precision)) << what << " node " << n << "." << attr;
      }
    }
  }
  for (std::uint32_t e = 0; e < edges; ++e) {
    EXPECT_EQ(want.get_edge_posterior_with_deltas(EdgeId(e)), got.get_edge_posterior_with_deltas(EdgeId(e)))
        << what << " edge " << e;
  }
}

// Random labels P, Q, T; x on every node, y on every third; edges R and S
// with random Beta beliefs. With `pending`, the log also holds attribute
// changes, a new node and a new edge.
BeliefGraph random_graph(std::mt19937& rng, std::size_t nodes, std::size_t edges, bool pending,
                         std::size_t& node_count, std::size_t& edge_count) {
  const char* labels[] = {"P", "Q", "T"};
  std::uniform_real_distribution<double> real(-2.0, 2.0);
  BeliefGraph g;
  for (std::size_t i = 0; i < nodes; ++i) {
    AttrMap attrs{{"x", GaussianPosterior{real(rng), 1.0 + (i % 3)}}};
    if (i % 3 == 0) attrs.insert_or_assign("y", GaussianPosterior{real(rng), 2.0});
    g.add_node(labels[rng() % 3], std::move(attrs));
  }
  for (std::size_t i = 0; i < edges; ++i) {
    g.add_edge(NodeId(static_cast<std::uint32_t>(rng() % nodes)),
               NodeId(static_cast<std::uint32_t>(rng() % nodes)), i % 2 ? "S" : "R",
               0.2 + 2.0 * (rng() % 100) / 100.0, 0.2 + 2.0 * (rng() % 100) / 100.0);
  }
  g.ensure_owned();
  node_count = nodes;
  edge_count = edges;
  if (pending) {
    EXPECT_TRUE(g.soft_update(NodeId(1), "x", 5.0, 1.0, 1.0).has_value());
    EXPECT_TRUE(g.non_bayesian_nudge(NodeId(2), "x", -3.0, graph::VarianceChange::preserve()).has_value());
    for (std::uint32_t e = 0; e < 16; e += 2) EXPECT_TRUE(g.force_absent(EdgeId(e)).has_value());
    EXPECT_TRUE(g.observe_edge(EdgeId(1), false).has_value());
    NodeId fresh = g.add_node("Q", AttrMap{{"x", GaussianPosterior{0.5, 1.0}}});
    g.add_edge(NodeId(0), fresh, "R", 3.0, 1.0);
    g.add_edge(fresh, NodeId(3), "S", 1.0, 3.0);
    node_count += 1;
    edge_count += 2;
    EXPECT_FALSE(g.deltas().empty());
  }
  return g;
}

// Renames let action i; validation refuses a let that hides a name, the
// engine does not.
ast::RuleDef rename_let(ast::RuleDef rule, std::size_t i, const char* name) {
  rule.actions[i].as<ast::ActionStmt::Let>().name = name;
  return rule;
}

// The roads of the rule pass (pass_plan.hpp), the give-ups of one row or
// one pass, and the roads of the calls in batches (rule_calls.hpp), as
// NIVOREL_ROAD names them.
constexpr const char* kPassRoads[] = {
    "where.none",          "where.memo",        "where.per-row",       "where.batch-rows",
    "where.in-walk",       "where.in-walk-rows",  "where.in-walk-degrees", "where.in-walk-nodes", "where.narrowed",      "where.narrowed-rows", "where.narrowed-compare", "where.batch-gave-up", "where.second-join",
    "actions.graph",       "actions.direct",    "actions.batches",     "actions.batch-gave-up",
    "actions.match-alone", "narrow-probs.walk", "narrow-probs.records", "narrow-probs.dropped", "walk-filter.compiled", "walk-filter.tests",
    "walk-filter.node-bits", "walk-filter.compiled-bits",
    "call-rows.degree",    "call-rows.moment",  "call-rows.credible",  "call-rows.general",
};

// Adds the roads of kPassRoads taken since the last reset to `taken`.
void note_pass_roads(std::set<std::string>& taken) {
  for (const char* tag : kPassRoads) {
    if (util::road_counts::taken(tag) != 0) taken.insert(tag);
  }
}

// The roads in `taken`, in kPassRoads order.
std::string pass_roads(const std::set<std::string>& taken) {
  std::string out;
  for (const char* tag : kPassRoads) {
    if (!taken.contains(tag)) continue;
    if (!out.empty()) out += ' ';
    out += tag;
  }
  return out;
}

TEST(ResolvedRulePass, AgreesWithTheReferencePassOnRandomGraphs) {
  // Each rule with the roads its passes take over all the graphs below,
  // every one of them and no other: a fast road that stops being taken,
  // or a give-up that starts, fails the row.
  struct Row {
    ast::RuleDef rule;
    const char* roads;
  };
  const std::string kBig = "1" + std::string(308, '0');  // 1e308: x beyond about 1.8 overflows
  const Row rows[] = {
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.5 => { non_bayesian_nudge b.x to E[a.x] } }"),
       "where.in-walk actions.batches walk-filter.compiled"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 0.4 and E[a.x] < E[c.x] action { c.x ~= E[a.x] precision = 2 } }"),
       "where.narrowed-compare actions.batches narrow-probs.walk narrow-probs.records"},
      // Each match reads what earlier matches and actions wrote.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where E[a.x] >= E[b.x] - 1 => { "
                    "non_bayesian_nudge b.x to E[b.x] + E[a.x] b.x ~= E[b.x] * 0.5 } }"),
       "where.batch-rows actions.batches"},
      // Let values in order, names read as ids; a later let of a name
      // replaces its value.
      {rename_let(compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where a < b or e > 3 => { "
                               "let k = E[a.x] * 2 let j = k + a let m = j - e "
                               "non_bayesian_nudge b.x to k + m } }"),
                  2, "k"),
       "where.batch-rows actions.direct"},
      // The global `a` hides the node variable in expressions (not as an
      // action's target); a let named `a` hides both, from its action on.
      {rename_let(compile_rule("rule r on M { (a:Q)-[e:S]->(b:T) where E[a.x] > a => { "
                               "a.x ~= a let k = 7 non_bayesian_nudge b.x to a } }"),
                  1, "a"),
       "where.memo actions.batches"},
      // Exists under the operators; edge actions.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.2 and not exists (b:Q)-[f:S]->(c:T) "
                    "=> { suppress e weight = 0.5 } }"),
       "where.per-row actions.graph"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) < 0.6 or E[b.x] > 1 => { delete e } }"),
       "where.batch-rows actions.graph"},
      // Built-ins that are not resolved, beside resolved ones.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where variance(a.x) < 2 and prob(a.x > b.x) > 0.3 "
                    "=> { non_bayesian_nudge a.x to quantile(b.x, 0.25) + stddev(a.x) } }"),
       "where.batch-rows actions.batches call-rows.moment call-rows.general"},
      // Node rules.
      {compile_rule("rule r on M { for (v: T) where E[v.x] > 0 => { non_bayesian_nudge v.x to E[v.x] / 2 } }"),
       "where.memo actions.batches"},
      // Failures: an attribute some nodes lack, in the where clause and in
      // an action; a division by zero in an action.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where E[a.y] > -10 => { delete e } }"),
       "where.memo actions.graph"},
      {compile_rule("rule r on M { for (v: Q) where E[v.y] < 10 => { v.x ~= 1 } }"),
       "where.memo"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[c.y] > -10 action { delete e1 } }"),
       "where.memo where.narrowed where.second-join"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[b.y] } }"),
       "where.in-walk actions.batches actions.match-alone walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { "
                    "non_bayesian_nudge b.x to 1 / (E[a.x] - E[a.x]) } }"),
       "where.in-walk actions.batches actions.batch-gave-up walk-filter.compiled"},
      // Refusals of the operators on some rows only (x near its bounds
      // overflows), so the first failing match comes after kept ones; and
      // within a row, a left operand refused before a right one that reads
      // a missing attribute.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where E[a.x] * " + kBig + " < " + kBig + " => { delete e } }"),
       "where.memo actions.graph"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where (E[b.x] * " + kBig +
                    " > 0) + E[a.y] > -10 => { delete e } }"),
       "where.batch-rows where.batch-gave-up"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where E[a.y] + (E[b.x] * " + kBig +
                    " > 0) > -10 => { delete e } }"),
       "where.batch-rows where.batch-gave-up"},
      // The NaN global `n` hides the node variable in expressions: comparisons
      // with it are false, arithmetic with it is refused, not and - pass it.
      {compile_rule("rule r on M { (n:P)-[e:R]->(b:Q) where E[n.x] < n or (prob(e) > 0.5) != (n == n) "
                    "=> { delete e } }"),
       "where.batch-rows actions.graph"},
      {compile_rule("rule r on M { (n:P)-[e:R]->(b:Q) where prob(e) > 0.9 or -n != E[b.x] or not n => { delete e } }"),
       "where.batch-rows"},
      {compile_rule("rule r on M { (n:P)-[e:R]->(b:Q) where prob(e) > 0.5 and E[b.x] + n > 0 => { delete e } }"),
       "where.batch-rows where.batch-gave-up"},
      // Joins whose clause reads several variables, so that it is asked for
      // every match: an attribute some nodes lack, and a refusal on some
      // matches only, after kept ones.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[a.x] < E[c.y] action { delete e1 } }"),
       "where.batch-rows where.batch-gave-up where.second-join actions.graph"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e2) > 0.3 and E[a.x] * " + kBig + " < E[c.x] action { delete e1 } }"),
       "where.batch-rows where.batch-gave-up where.second-join actions.graph"},
      // Joins whose conjuncts that read one pattern narrow its candidates
      // before the join: one conjunct left per row, several left (the whole
      // clause asked), a global hiding a node variable's bare name but not
      // its field, a conjunct on the inner pattern.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[c.x] > -1 and prob(e1) > 0.3 and E[a.x] < E[c.x] action { c.x ~= E[a.x] } }"),
       "where.narrowed-compare actions.batches narrow-probs.walk narrow-probs.records"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 0.3 and E[a.x] < E[c.x] and (E[a.x] != E[b.x] or not prob(e2) < 0.5) "
                    "action { b.x ~= E[c.x] precision = 2 } }"),
       "where.narrowed-rows actions.batches narrow-probs.walk narrow-probs.records"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[a.x] < a and a < E[c.x] and prob(e2) >= 0.5 action { c.x ~= E[b.x] } }"),
       "where.narrowed actions.batches narrow-probs.walk narrow-probs.records"},
      // Every conjunct narrows: nothing is left to ask of the rows.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 0.3 and E[c.x] > 0 action { c.x ~= E[a.x] + E[b.x] } }"),
       "where.narrowed actions.batches narrow-probs.walk narrow-probs.records"},
      // No narrowing: an attribute some candidates lack (the error of the
      // first such match, though the other conjunct is false there), a
      // conjunct with arithmetic, a clause reading NaN.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 2 and E[a.x] < E[c.y] action { delete e1 } }"),
       "where.batch-rows where.batch-gave-up where.second-join"},
      // The same on a narrowed pattern's read that only the rows need:
      // its values are read for the kept candidates only, yet a candidate
      // the narrowing would drop still refuses it (narrowed on the graphs
      // where every candidate answers it).
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 2 and E[a.y] < E[c.x] action { delete e1 } }"),
       "where.batch-rows where.narrowed-compare where.batch-gave-up where.second-join narrow-probs.walk"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[a.x] + 1 > 0 and E[a.x] < E[c.x] action { c.x ~= E[a.x] } }"),
       "where.batch-rows actions.batches"},
      {compile_rule("rule r on M { pattern (n:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[b.x] > n or E[c.x] < 0 and prob(e1) > 0.5 action { c.x ~= 1 } }"),
       "where.batch-rows actions.batches"},
      // Actions on the direct road: two variables bound to one node (a
      // self-loop) reading and writing the same belief; a change of an
      // attribute some nodes lack, after a change that succeeded; node and
      // edge actions mixed.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) > 0.2 => { "
                    "a.x ~= E[b.x] + 1 precision = 3 non_bayesian_nudge b.x to E[a.x] * 2 } }"),
       "where.in-walk actions.batches walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { "
                    "b.x ~= E[a.x] non_bayesian_nudge b.y to E[b.x] } }"),
       "where.in-walk actions.batches actions.match-alone walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { "
                    "non_bayesian_nudge b.x to E[a.x] + 1 suppress e weight = 0.5 b.x ~= E[b.x] } }"),
       "where.in-walk actions.graph walk-filter.compiled"},
      // Matches run in batches that share no changed node: a later action
      // reading a node that a later match changes in an earlier action; a
      // later action refused on some rows only (its message quotes the
      // row's values), after earlier actions and lets of the whole batch;
      // a call that fails on some rows, between actions that succeed.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) > 0.2 => { "
                    "non_bayesian_nudge b.x to E[b.x] * 0.5 + 1 b.x ~= E[a.x] precision = 2 } }"),
       "where.in-walk actions.batches walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) > 0.2 => { let k = E[a.x] + 1 "
                    "non_bayesian_nudge b.x to E[b.x] + k non_bayesian_nudge a.x to k * " + kBig + " } }"),
       "where.in-walk actions.batches actions.batch-gave-up walk-filter.compiled"},
      {rename_let(compile_rule("rule r on M { (a:Q)-[e:S]->(b:T) where prob(e) > 0.2 => { let k = E[a.x] * 2 "
                               "a.x ~= k non_bayesian_nudge b.x to quantile(b.y, 0.5) + k let j = E[b.x] - k "
                               "a.x ~= k } }"),
                  3, "k"),
       "where.in-walk actions.batches actions.batch-gave-up walk-filter.compiled call-rows.general"},
      // Every built-in in where clauses and actions, on the plain and batch
      // roads: values, and failures on some rows only (y on every third
      // node).
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where degree(a, min_prob = prob(e)) < 3 and "
                    "quantile(b.x, 0.9) > E[a.x] and credible(e, p = 0.4) > 0 => { "
                    "non_bayesian_nudge b.x to ci_lo(a.x, 0.9) + degree(b) } }"),
       "where.batch-rows actions.batches call-rows.degree call-rows.moment call-rows.credible call-rows.general"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where variance(a.x) + stddev(b.x) < 1.5 or "
                    "effective_n(a.x) > 2 and ci_hi(b.x, 0.5) > 0 => { "
                    "b.x ~= quantile(a.x, 0.25) + weight(e) precision = 2 } }"),
       "where.batch-rows actions.batches actions.batch-gave-up call-rows.moment call-rows.general"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(a.x > b.x) > 0.4 and "
                    "prob_correlated(a.x < 0.5, rho = 0.2) < 0.9 and credible(a.x > b.x, p = 0.3, rho = -0.5) >= 0 "
                    "=> { non_bayesian_nudge a.x to cov(a.x, b.x) + corr(a.x, a.x) } }"),
       "where.batch-rows actions.batches call-rows.general"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where winner(a, R) != b and entropy(a, S) == 0 "
                    "and degree(b, min_prob = 0.2, min_prob = 1 / 0) >= 0 => { delete e } }"),
       "where.batch-rows actions.graph call-rows.degree call-rows.general"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob_correlated(a.y > b.x) > 0.1 => { delete e } }"),
       "where.batch-rows where.batch-gave-up call-rows.general"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where credible(a.y > b.y, p = E[b.x] / 4 + 0.5) > 0 "
                    "=> { delete e } }"),
       "where.batch-rows where.batch-gave-up call-rows.general"},
      // The batch roads of credible and the moments on rows where some
      // fail: p out of [0, 1] on some rows, y on every third node only;
      // a threshold that differs per row.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where credible(e, p = E[b.x] / 2 + 0.5) > 0 "
                    "=> { delete e } }"),
       "where.batch-rows where.batch-gave-up call-rows.credible"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where ci_hi(a.y, 0.8) > E[b.x] or stddev(b.x) > 0.8 "
                    "=> { delete e } }"),
       "where.batch-rows where.batch-gave-up call-rows.moment"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where degree(b, min_prob = E[a.x] / 4 + 0.5) >= 1 "
                    "and degree(a) > 1 => { delete e } }"),
       "where.batch-rows actions.graph call-rows.degree"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.4 => { "
                    "let k = quantile(a.y, 0.5) non_bayesian_nudge b.x to k + degree(a, min_prob = k) } }"),
       "where.in-walk actions.batches actions.batch-gave-up walk-filter.compiled call-rows.general"},
      // An edge's probability against numbers, answered in the candidate
      // walk: every comparison, the number on either side, several joined
      // by and (0.5 is a common value: the equalities hold somewhere), one
      // variable at both ends; the odd rounds' pending changes leave edges
      // the walk cannot answer. Beside them, a clause that reads more
      // than the probability takes the batch road.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) == 0.5 => { non_bayesian_nudge b.x to E[a.x] + 1 } }"),
       "where.in-walk actions.batches walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where 0.3 <= prob(e) and prob(e) < 0.8 and 0.5 != prob(e) "
                    "=> { non_bayesian_nudge b.x to E[b.x] + 1 } }"),
       "where.in-walk actions.batches walk-filter.tests"},
      {compile_rule("rule r on M { (a:Q)-[e:S]->(b:T) where 0.6 > prob(e) and prob(e) >= 0.2 and 0.5 == prob(e) "
                    "=> { b.x ~= E[a.x] precision = 2 } }"),
       "where.in-walk actions.batches walk-filter.tests"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) <= 0.5 and 0.4 < prob(e) and prob(e) != 0.45 "
                    "and 0.7 >= prob(e) => { delete e } }"),
       "where.in-walk actions.graph walk-filter.tests"},
      {compile_rule("rule r on M { (a:T)-[e:S]->(a:T) where prob(e) > 0.2 => { non_bayesian_nudge a.x to E[a.x] + 1 } }"),
       "where.in-walk actions.batches walk-filter.compiled"},
      // Other conjuncts beside them: comparisons of means (the walk drops
      // candidates only where every read answers: y is on every third
      // node, so a candidate the comparison is false for can still fail),
      // under or and not with the probability and the NaN global; with
      // arithmetic, which can fail anywhere, the batch road. A mean against
      // a number is decided per node (in-walk-nodes).
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.4 and E[b.x] > 0 => { "
                    "non_bayesian_nudge b.x to E[a.x] + 1 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where E[a.x] < E[b.x] and 0.6 < prob(e) => { delete e } }"),
       "where.in-walk-rows actions.graph walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.7 and E[b.y] < E[a.x] => { delete e } }"),
       "where.in-walk-rows where.batch-gave-up walk-filter.compiled"},
      {compile_rule("rule r on M { (n:P)-[e:R]->(b:Q) where prob(e) >= 0.3 and (E[n.x] < n or not prob(e) < 0.6) "
                    "and E[b.x] != b => { non_bayesian_nudge b.x to E[n.x] } }"),
       "where.in-walk-rows actions.batches walk-filter.compiled"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.4 and E[b.x] * 2 > 0 => { "
                    "non_bayesian_nudge b.x to E[a.x] + 1 } }"),
       "where.batch-rows actions.batches"},
      // Degree tests of one node variable answered in the walk from the
      // degree counts, beside the built-ins that fail only where a read
      // does: an attribute some nodes lack (y on every third), the number
      // on either side, a NaN global, a self-loop, a probability test
      // beside them (with only one-node conjuncts beside them, a self-loop
      // here, in-walk-nodes decides them per node). A literal p credible
      // refuses fails on every row, and
      // degree tests with two thresholds read more than the counts: both
      // take the batch road.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where degree(a, min_prob = 0.5) > 2 and "
                    "quantile(b.x, 0.9) < E[a.x] and credible(e, p = 0.4) > 0 => { non_bayesian_nudge b.x to 0 } }"),
       "where.in-walk-rows where.in-walk-degrees actions.batches walk-filter.tests call-rows.degree call-rows.moment "
       "call-rows.credible"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where 3 <= degree(b) and E[a.y] < E[b.x] => { delete e } }"),
       "where.in-walk-rows where.in-walk-degrees where.batch-gave-up walk-filter.tests"},
      {compile_rule("rule r on M { (n:P)-[e:R]->(b:Q) where degree(n, min_prob = 0.4) != 2 and "
                    "(stddev(b.y) < n or prob(e) > 0.5) => { non_bayesian_nudge b.x to E[n.x] } }"),
       "where.in-walk-rows where.in-walk-degrees where.batch-gave-up walk-filter.tests call-rows.moment"},
      {compile_rule("rule r on M { (a:T)-[e:S]->(a:T) where degree(a) >= 1 and ci_hi(a.x, 0.5) > -1 "
                    "and credible(e, p = 0.3) > 0 => { non_bayesian_nudge a.x to E[a.x] + 1 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and 4 > degree(b, min_prob = 0.2) "
                    "=> { b.x ~= E[a.x] precision = 2 } }"),
       "where.in-walk-rows where.in-walk-degrees actions.batches walk-filter.tests call-rows.degree"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where degree(a) > 2 and credible(e, p = 2) > 0 "
                    "=> { delete e } }"),
       "where.batch-rows where.batch-gave-up call-rows.credible"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where degree(a) > 2 and degree(b, min_prob = 0.5) < 3 "
                    "and E[b.x] > 0 => { delete e } }"),
       "where.batch-rows actions.graph call-rows.degree"},
      // Every conjunct decided by the walk, those that read one node per
      // node before it (with the degree tests): E and the moments of either
      // end against numbers (either way round, negated, huge),
      // credible(e) where it is a test of the probability (== 1, or >= 0,
      // which holds for every probability), degree with and without
      // min_prob of either end (one variable at both ends above); an attribute
      // some nodes lack (its error is the first failing match's, after kept
      // ones, though the other conjuncts are false there). credible(e) < 1
      // holds where the probability is below p or NaN, which no comparison
      // of it says: in-walk-rows asks the rows.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.5 and degree(a, min_prob = 0.5) < 3 and "
                    "quantile(b.x, 0.9) > -1 and credible(e, p = 0) == 1 => { non_bayesian_nudge b.x to E[b.x] + 1 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits call-rows.degree call-rows.moment "
       "call-rows.credible"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where -0.5 < ci_lo(a.x, 0.5) and degree(b) <= 2 and "
                    "degree(a) > 0 and variance(b.x) < " + kBig + " and credible(e, p = 0.3) >= 0 => { delete e } }"),
       "where.in-walk-nodes actions.graph walk-filter.node-bits walk-filter.compiled-bits call-rows.degree call-rows.moment "
       "call-rows.credible"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) < 0.8 and E[b.y] < 1 and effective_n(a.x) > 1 "
                    "=> { b.x ~= E[a.x] precision = 2 } }"),
       "where.in-walk-nodes where.batch-gave-up walk-filter.node-bits walk-filter.compiled-bits call-rows.moment"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where credible(e, p = 0.5) < 1 and E[a.x] > 0 and "
                    "prob(e) > 0.1 => { delete e } }"),
       "where.in-walk-rows actions.graph walk-filter.compiled call-rows.credible"},
      // Exists subqueries: with an inner clause reading outer variables,
      // nested, under operators, binding a name the outer row binds too.
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where exists (b:Q)-[f:S]->(c:T) where "
                    "E[c.x] > E[a.x] and prob(f) > prob(e) => { delete e } }"),
       "where.per-row actions.graph"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.2 and not exists (a:P)-[f:R]->(c:Q) where "
                    "f != e and exists (c:Q)-[g:S]->(d:T) where E[d.x] > E[b.x] => { suppress e weight = 0.5 } }"),
       "where.per-row actions.graph"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where 1 - exists (b:P)-[f:R]->(a:P) + "
                    "exists (x:T)-[f:S]->(y:T) where degree(x) > degree(a) > 0 => { delete e } }"),
       "where.per-row actions.graph"},
      // Rows decided by one comparison of carried values: the operators, a
      // probability against a mean, the whole clause with nothing narrowed
      // (on the graphs where every candidate has y, else asked in batches:
      // the first match's error); a clause under `or` is not one
      // comparison.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e2) > 0.2 and E[a.x] <= E[c.x] action { c.x ~= E[a.x] } }"),
       "where.narrowed-compare actions.batches narrow-probs.walk narrow-probs.records"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[c.x] > -1 and E[a.x] != E[c.x] action { b.x ~= E[c.x] precision = 2 } }"),
       "where.narrowed-compare actions.batches"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[a.x] > E[c.x] action { c.x ~= E[a.x] } }"),
       "where.narrowed-compare actions.batches"},
      // A read carried for a pattern no conjunct narrows (b.x of the second
      // pattern) that the comparison left does not read.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[b.x] > 0 and E[a.x] < E[c.x] action { c.x ~= E[b.x] } }"),
       "where.narrowed-compare actions.batches"},
      {compile_rule("rule r on M { pattern (n:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) >= E[c.x] action { delete e2 } }"),
       "where.narrowed-compare actions.graph narrow-probs.walk narrow-probs.records"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[c.y] >= E[a.x] action { delete e1 } }"),
       "where.batch-rows where.narrowed-compare where.batch-gave-up where.second-join"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where E[a.x] == E[c.x] or E[a.x] < 0 and E[c.x] > -1 action { c.x ~= 1 } }"),
       "where.batch-rows actions.batches"},
      // Narrowed rows held as their levels' positions: ids rebuilt for the
      // bare edge names the rest reads and for the kept rows; three
      // patterns, one joined by its destination (two patterns of one type:
      // the walk asked for probabilities drops them); a NaN global read on
      // every row.
      // The narrowing's probabilities come from the walk on the compacted
      // graphs and from the records on those with pending changes.
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e1) > 0.3 and (e1 < e2 or E[b.x] < E[c.x]) action { c.x ~= E[a.x] } }"),
       "where.narrowed-rows actions.batches narrow-probs.walk narrow-probs.records"},
      {compile_rule("rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T), (d:T)-[e3:R]->(b:Q) "
                    "where prob(e1) > 0.5 and prob(e3) < 0.7 and E[a.x] < E[d.x] "
                    "action { c.x ~= E[a.x] precision = 2 } }"),
       "where.narrowed-compare actions.batches narrow-probs.records narrow-probs.dropped"},
      {compile_rule("rule r on M { pattern (n:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
                    "where prob(e2) > 0.3 and (E[n.x] < E[c.x] or E[b.x] == n) action { b.x ~= E[c.x] } }"),
       "where.narrowed-rows actions.batches narrow-probs.walk narrow-probs.records"},
      // One-node tests decided per node with the probability tests compiled
      // into the walk: none, the first of each operator (the number on
      // either side) with others after it, kept runs longer than the
      // walk's buffer on the larger graphs, candidates dropped between
      // them, and an attribute some nodes lack (kept unanswered among the
      // others: the first failing match's error).
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where E[b.x] > -2 and degree(a) < 9 => { "
                    "non_bayesian_nudge b.x to E[a.x] + 1 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits call-rows.degree"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) != 0.5 and 0.2 <= prob(e) and stddev(b.x) < 2 "
                    "=> { non_bayesian_nudge b.x to E[b.x] + 1 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits call-rows.moment"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where 0.3 < prob(e) and prob(e) <= 0.8 and E[a.x] >= 0 "
                    "and degree(b, min_prob = 0.4) > 0 => { delete e } }"),
       "where.in-walk-nodes actions.graph walk-filter.node-bits walk-filter.compiled-bits call-rows.degree"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) == 0.75 and ci_hi(b.x, 0.5) > -5 "
                    "=> { b.x ~= E[a.x] precision = 2 } }"),
       "where.in-walk-nodes actions.batches walk-filter.node-bits walk-filter.compiled-bits call-rows.moment"},
      {compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where 0.6 > prob(e) and E[b.x] > -9 and E[a.y] < 4 "
                    "=> { delete e } }"),
       "where.in-walk-nodes where.batch-gave-up actions.graph walk-filter.node-bits walk-filter.compiled-bits"},
  };
  const NamedValue globals[] = {{"a", 0.25}, {"n", std::numeric_limits<double>::quiet_NaN()}};
  // Graph sizes; odd rounds hold pending changes. The larger graphs give
  // hundreds of candidates and join results: several batches of matches
  // whose clause is evaluated together, the last one partial.
  const std::pair<std::size_t, std::size_t> sizes[] = {{12, 30}, {19, 55},  {26, 80},   {33, 105},
                                                       {40, 130}, {47, 155}, {300, 2400}, {400, 3000}};
  std::mt19937 rng(2024);
  for (const Row& row : rows) {
    const ast::RuleDef& rule = row.rule;
    const std::string rule_what = "rule " + std::to_string(&row - rows);
    std::set<std::string> taken;
    for (int round = 0; round < static_cast<int>(std::size(sizes)); ++round) {
      std::size_t nodes = 0, edges = 0;
      const BeliefGraph g =
          random_graph(rng, sizes[round].first, sizes[round].second, round % 2 == 1, nodes, edges);
      const std::string what = rule_what + " round " + std::to_string(round);
      ExecResult<BeliefGraph> want = reference_pass(g, rule, globals);
      util::road_counts::reset();
      auto got = run_rule_for_each_with_globals_audit(g, rule, globals);
      note_pass_roads(taken);
      ASSERT_EQ(want.has_value(), got.has_value())
          << what << ": " << (want ? got.error().message : want.error().message);
      if (!want) {
        EXPECT_EQ(want.error(), got.error()) << what;
        continue;
      }
      expect_same_graph(*want, got->graph, nodes, edges, what);
    }
    EXPECT_EQ(pass_roads(taken), row.roads) << rule_what;
  }
}

// The in-walk roads (a clause of comparisons of prob(e) with numbers, with
// degree tests beside credible, and with tests of one node's mean or
// moments) on probabilities that are NaN (infinite Beta parameters) or 0,
// on means and precisions that are NaN or infinite, and on competing edges
// whose probability cannot be computed (a group that does not exist):
// their error is the first failing match's, after kept matches; stored, or
// pending insertions the walk leaves to the graph.
TEST(ResolvedRulePass, InWalkAgreesOnNaNsAndProbabilitiesThatFail) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Clause {
    const char* text;
    const char* road;
  };
  const Clause clauses[] = {
      {"prob(e) > 0.5", "where.in-walk"},
      {"prob(e) >= 0.5", "where.in-walk"},
      {"prob(e) < 0.5", "where.in-walk"},
      {"prob(e) <= 0.5", "where.in-walk"},
      {"prob(e) == 0.5", "where.in-walk"},
      {"prob(e) != 0.5", "where.in-walk"},
      {"0.5 > prob(e)", "where.in-walk"},
      {"0.5 != prob(e)", "where.in-walk"},
      {"0.2 < prob(e) and prob(e) != 0.7 and prob(e) <= 0.9", "where.in-walk"},
      // degree tests beside credible, which reads the probability
      {"degree(b, min_prob = 0.5) > 1 and credible(e, p = 0.5) > 0", "where.in-walk-degrees"},
      {"prob(e) < 0.6 and 2 >= degree(a) and credible(e, p = 0.2) > 0", "where.in-walk-degrees"},
      // one-node tests decided per node, credible(e, p = 0) == 1 a test of
      // the probability (false where it is NaN)
      {"prob(e) < 0.6 and quantile(b.x, 0.9) > 0 and credible(e, p = 0) == 1", "where.in-walk-nodes"},
      {"degree(a, min_prob = 0.5) < 2 and E[b.x] >= 0 and 1 != credible(e, p = 0.5)", "where.in-walk-rows"},
      {"credible(e) == 1 and stddev(b.x) < 2 and E[a.x] != 0.5", "where.in-walk-nodes"},
      // the probability tests compiled with the node tests: NaN and the
      // equalities first
      {"prob(e) == 0.5 and E[b.x] >= 0", "where.in-walk-nodes"},
      {"0.5 != prob(e) and prob(e) >= 0.2 and stddev(b.x) < 2", "where.in-walk-nodes"},
  };
  for (int variant = 0; variant < 4; ++variant) {
    const bool failing = variant >= 2;  // with a competing edge of no group
    const bool pending = variant % 2 == 1;
    std::mt19937 rng(77 + variant);
    std::size_t nodes = 0, edges = 0;
    BeliefGraph g = random_graph(rng, 30, 90, false, nodes, edges);
    auto extra = [&](double alpha, double beta) {
      g.add_edge(NodeId(static_cast<std::uint32_t>(rng() % nodes)), NodeId(static_cast<std::uint32_t>(rng() % nodes)),
                 "R", alpha, beta);
      ++edges;
    };
    for (int i = 0; i < 6; ++i) {
      extra(inf, inf);  // inf / (inf + inf): NaN
      extra(inf, 1.0);  // 1
      extra(1.0, inf);  // 0
      extra(0.0, -1.0);  // both floored: 0.5
    }
    // Q nodes whose x is NaN or infinite, or has such a precision, each
    // the destination of edges from every fifth node.
    for (const GaussianPosterior x : {GaussianPosterior{nan, 1.0}, GaussianPosterior{1.0, nan},
                                      GaussianPosterior{-inf, 2.0}, GaussianPosterior{0.5, inf}}) {
      const NodeId odd = g.add_node("Q", AttrMap{{"x", x}});
      for (std::uint32_t n = 0; n < nodes; n += 5) g.add_edge(NodeId(n), odd, "R", 2.0, 1.0 + n % 3);
      edges += (nodes + 4) / 5;
    }
    nodes += 4;
    if (failing) {
      // Competing edges from every P node, so that some match.
      for (std::uint32_t n = 0; n < nodes; ++n) {
        graph::EdgeData edge{graph::EdgePosterior::competing(graph::CompetingGroupId(999), 0),
                             graph::make_shared_str("R"), EdgeId(static_cast<std::uint32_t>(edges)), NodeId(n),
                             NodeId((n + 1) % static_cast<std::uint32_t>(nodes))};
        g.insert_edge(std::move(edge));
        ++edges;
      }
    }
    if (!pending) g.ensure_owned();
    for (const Clause& clause : clauses) {
      const std::string what = std::string(clause.text) + " variant " + std::to_string(variant);
      const ast::RuleDef rule = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where " + std::string(clause.text) +
                                             " => { non_bayesian_nudge b.x to E[a.x] + 1 } }");
      ExecResult<BeliefGraph> want = reference_pass(g, rule, {});
      util::road_counts::reset();
      auto got = run_rule_for_each_with_globals_audit(g, rule, {});
      EXPECT_GE(util::road_counts::taken(clause.road), 1u) << what;
      ASSERT_EQ(want.has_value(), got.has_value())
          << what << ": " << (want ? got.error().message : want.error().message);
      EXPECT_EQ(want.has_value(), !failing) << what;
      if (!want) {
        EXPECT_EQ(want.error(), got.error()) << what;
        continue;
      }
      expect_same_graph(*want, got->graph, nodes, edges, what);
    }
  }
}

// Fixpoint rules whose one-node tests change from pass to pass (a nudge
// moves the means they read, a deletion the degrees), on graphs with and
// without pending changes: each pass decides its nodes on the graph it
// reads, so the run gives, bit for bit, what it gives with the node tests
// asked of every row (walk-filter.node-bits closed), or the same error (y
// is on every third node: the last rule fails in its first pass).
TEST(ResolvedRulePass, NodeTestsFollowTheGraphFromPassToPass) {
  struct Rule {
    const char* body;
    std::uint64_t passes;  // at least
  };
  const Rule rules[] = {
      {"(a:P)-[e:R]->(b:Q) where prob(e) > 0.3 and E[b.x] < 3 and degree(a, min_prob = 0.4) < 4 and "
       "credible(e, p = 0.2) == 1 => { non_bayesian_nudge b.x to E[b.x] + 0.5 }",
       2},
      {"(a:P)-[e:R]->(b:P) where degree(a) > 1 and quantile(b.x, 0.3) > -1.5 and prob(e) >= 0.2 => { delete e }", 2},
      {"(a:P)-[e:R]->(b:Q) where 0.5 < prob(e) and E[b.y] < 2 => { non_bayesian_nudge b.y to E[b.y] + 1 }", 1},
  };
  for (const auto& [body, passes] : rules) {
    const ast::RuleDef rule = compile_rule("rule r on M { " + std::string(body) + " mode: fixpoint }");
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
      const std::string what = std::string(body) + " round " + std::to_string(round);
      std::size_t nodes = 0, edges = 0;
      const BeliefGraph g = random_graph(rng, 40 + 10 * round, 160 + 40 * round, round % 2 == 1, nodes, edges);
      util::road_counts::reset();
      auto open = run_rule_with_globals_audit(g, rule, {});
      EXPECT_GE(util::road_counts::taken("walk-filter.node-bits"), passes) << what;
      util::road_counts::close("walk-filter.node-bits");
      auto closed = run_rule_with_globals_audit(g, rule, {});
      util::road_counts::open_all();
      ASSERT_EQ(open.has_value(), closed.has_value()) << what;
      if (!open) {
        EXPECT_EQ(open.error(), closed.error()) << what;
        continue;
      }
      EXPECT_EQ(open->audit, closed->audit) << what;
      expect_same_graph(closed->graph, open->graph, nodes, edges, what);
    }
  }
}

// A join narrowed by prob(e1) on a compacted graph, whose walk was asked
// for the probabilities but cannot keep them: a competing edge among the
// candidates (a valid group: its probability is its share), or stored
// edges out of id order (the sorted list would not follow them). The walk
// says so and the narrowing reads the records, with the reference's values.
TEST(ResolvedRulePass, NarrowingReadsTheRecordsWhereTheWalkDropsItsProbabilities) {
  const ast::RuleDef rule = compile_rule(
      "rule r on M { pattern (a:P)-[e1:R]->(b:Q), (b:Q)-[e2:S]->(c:T) "
      "where prob(e1) > 0.4 and E[a.x] < E[c.x] action { c.x ~= E[a.x] precision = 2 } }");
  for (const bool competing : {true, false}) {
    const std::string what = competing ? "a competing candidate" : "stored out of id order";
    std::mt19937 rng(31);
    std::size_t nodes = 0, edges = 0;
    BeliefGraph g = random_graph(rng, 60, 240, false, nodes, edges);
    for (std::uint32_t n = 0; n < 20; ++n) {
      const NodeId src(n), to1((n + 1) % 60), to2((n + 7) % 60);
      if (competing) {
        auto post = graph::DirichletPosterior::make(std::vector<double>{1.0, 3.0});
        auto group = graph::CompetingEdgeGroup::make(graph::CompetingGroupId(n), src, "R", {to1, to2},
                                                     std::move(*post));
        g.competing_groups_mut().insert_or_assign(std::move(*group));
        for (std::uint32_t k = 0; k < 2; ++k) {
          g.insert_edge({graph::EdgePosterior::competing(graph::CompetingGroupId(n), k), graph::make_shared_str("R"),
                         EdgeId(static_cast<std::uint32_t>(edges)), src, k == 0 ? to1 : to2});
          ++edges;
        }
      } else {
        // Ids from the top down: each stored after the one above it.
        g.insert_edge({graph::EdgePosterior::independent(2.0, 1.0 + n % 3), graph::make_shared_str("R"),
                       EdgeId(static_cast<std::uint32_t>(edges + 19 - n)), src, to1});
      }
    }
    if (!competing) edges += 20;
    g.ensure_owned();
    ExecResult<BeliefGraph> want = reference_pass(g, rule, {});
    util::road_counts::reset();
    auto got = run_rule_for_each_with_globals_audit(g, rule, {});
    EXPECT_GE(util::road_counts::taken("narrow-probs.dropped"), 1u) << what;
    EXPECT_EQ(util::road_counts::taken("narrow-probs.walk"), 0u) << what;
    EXPECT_EQ(util::road_counts::taken("narrow-probs.records"), 1u) << what;
    EXPECT_EQ(util::road_counts::taken("where.narrowed-compare"), 1u) << what;
    ASSERT_TRUE(want.has_value()) << what << ": " << want.error().message;
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message;
    EXPECT_GT(got->audit.matches, 0u) << what;
    expect_same_graph(*want, got->graph, nodes, edges, what);
  }
}

// Graphs whose nodes all list x and y: the batch road reads every cell by
// position (OwnedAttrs::column). A node hit by many matches splits the
// batches; one cell of one node, several cells of two nodes, and a node
// pattern, each against the reference pass bit for bit.
TEST(ResolvedRulePass, BatchesReadCellsByPositionWhereEveryNodeListsTheSameNames) {
  const ast::RuleDef rules[] = {
      compile_rule("rule r on M { (a:P)-[e:R]->(b:P) where prob(e) > 0.3 => { non_bayesian_nudge b.x to E[b.x] + 1 } }"),
      compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0.3 => { "
                   "b.x ~= E[a.y] precision = 2 non_bayesian_nudge a.y to E[b.x] * 0.5 + E[a.x] } }"),
      compile_rule("rule r on M { for (v: T) where E[v.y] > -1 => { non_bayesian_nudge v.x to E[v.y] - E[v.x] } }"),
  };
  const char* labels[] = {"P", "Q", "T"};
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> real(-2.0, 2.0);
    const std::size_t nodes = 30, edges = 400;
    BeliefGraph g;
    for (std::size_t i = 0; i < nodes; ++i) {
      g.add_node(labels[i % 3], AttrMap{{"x", GaussianPosterior{real(rng), 1.0}}, {"y", GaussianPosterior{real(rng), 2.0}}});
    }
    for (std::size_t i = 0; i < edges; ++i) {
      g.add_edge(NodeId(static_cast<std::uint32_t>(rng() % nodes)), NodeId(static_cast<std::uint32_t>(rng() % nodes)),
                 "R", 0.2 + 2.0 * (rng() % 100) / 100.0, 1.0);
    }
    g.ensure_owned();
    ASSERT_TRUE(g.base().attr_names_shared());
    for (const ast::RuleDef& rule : rules) {
      const std::string what = "seed " + std::to_string(seed) + ", rule " + std::to_string(&rule - rules);
      ExecResult<BeliefGraph> want = reference_pass(g, rule, {});
      util::road_counts::reset();
      auto got = run_rule_for_each_with_globals_audit(g, rule, {});
      EXPECT_EQ(util::road_counts::taken("actions.batches"), 1u) << what;
      EXPECT_EQ(util::road_counts::taken("actions.match-alone"), 0u) << what;
      ASSERT_TRUE(want.has_value()) << what << ": " << want.error().message;
      ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message;
      EXPECT_GT(got->audit.matches, 0u) << what;
      expect_same_graph(*want, got->graph, nodes, edges, what);
    }
  }
}

// Failures that only show when the clause is evaluated: an unbound name in
// a where clause or an action, an action naming a variable the match does
// not bind, and shapes the compiler refuses.
TEST(ResolvedRulePass, UnresolvedNamesFailAsTheReferencePassDoes) {
  std::size_t nodes = 0, edges = 0;
  std::mt19937 rng(5);
  const BeliefGraph g = random_graph(rng, 20, 60, false, nodes, edges);
  auto base = [] {
    return compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) where prob(e) > 0 => { non_bayesian_nudge b.x to 1 } }");
  };
  std::vector<ast::RuleDef> rules;
  rules.push_back(base());
  rules.back().where_expr = ast::ExprAst::binary(ast::BinaryOp::Gt, ast::ExprAst::var("zz"),
                                                 ast::ExprAst::number(0));
  rules.push_back(base());
  rules.back().actions[0].as<ast::ActionStmt::NonBayesianNudge>().expr = ast::ExprAst::var("zz");
  rules.push_back(base());
  rules.back().actions[0].as<ast::ActionStmt::NonBayesianNudge>().node_var = "q";
  // Shapes the compiler refuses, in where clauses and actions: each fails
  // at its place, after what the walk evaluates before it.
  for (const char* text : {"E[a.x] + foo(1) > 0", "quantile(a.x, k) > 0", "1 / 0 + prob(q) > 0",
                           "prob(exists (a:P)-[f:R]->(b:Q)) > 0", "degree(3, min_prob = 1 / 0) > 0",
                           "credible(e, p = 2, q = 1) > 0", "a.x > 0", "E[a.nope] > E(p = 1)",
                           "prob(a.x == b.x) > 0", "winner(a, 3) > 0"}) {
    rules.push_back(base());
    rules.back().where_expr = engine::testing::parse_expr(text);
    rules.push_back(base());
    rules.back().actions[0].as<ast::ActionStmt::NonBayesianNudge>().expr = engine::testing::parse_expr(text);
  }
  for (const ast::RuleDef& rule : rules) {
    ExecResult<BeliefGraph> want = reference_pass(g, rule, {});
    auto got = run_rule_for_each_with_globals_audit(g, rule, {});
    ASSERT_FALSE(want.has_value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(want.error(), got.error());
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
