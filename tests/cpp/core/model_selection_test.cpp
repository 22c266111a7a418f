// Model selection by edge AIC and BIC: scores by hand, floors, the checks in
// their order, and ties.
#include "core/engine/model_selection/model_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nivorel::engine::model_selection {
namespace {

using errors::ExecErrorKind;
using graph::BeliefGraph;
using graph::CompetingGroupId;
using graph::EdgeId;
using graph::NodeId;

// Natural log of 2. A Beta(1, 1) edge and a (1, 1) group give scores in multiples of it: L = -2 ln
// 2, AIC = 2 + 4 ln 2 and BIC = ln 2 + 4 ln 2 = 5 ln 2.
const double kLn2 = std::log(2.0);

// A graph with one node per edge end and the given independent edges.
BeliefGraph beta_graph(const std::vector<std::pair<double, double>>& edges) {
  BeliefGraph g;
  g.add_node("N", {});
  // Every edge is a self-loop on node 0. Only its parameters a and b reach the scores, and each
  // such edge adds one parameter and adds a + b to n.
  for (const auto& [a, b] : edges) g.add_edge(NodeId(0), NodeId(0), "e", a, b);
  g.ensure_owned();
  return g;
}

// Adds a competing group with the given concentrations and `edges_in_graph`
// of its edges.
void add_group(BeliefGraph& g, std::uint32_t id, std::vector<double> conc, std::size_t edges_in_graph) {
  std::vector<NodeId> cats;
  for (std::size_t k = 0; k < conc.size(); ++k) cats.emplace_back(static_cast<std::uint32_t>(k));
  // The result of make is dereferenced unchecked, so callers pass concentrations that it accepts.
  auto post = graph::DirichletPosterior::make(conc);
  auto group = graph::CompetingEdgeGroup::make(CompetingGroupId(id), NodeId(0), "c", cats, std::move(*post));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
  // Categories are node ids 0 to K-1, although only node 0 exists. Edge k takes the next free edge
  // id and points at category k, so edges_in_graph must not exceed conc.size().
  for (std::size_t k = 0; k < edges_in_graph; ++k) {
    const EdgeId eid(static_cast<std::uint32_t>(g.base().edge_count()));
    g.insert_edge(graph::EdgeData{graph::EdgePosterior::competing(CompetingGroupId(id), k),
                                  graph::make_shared_str("c"), eid, NodeId(0), cats[k]});
    g.ensure_owned();
  }
}

TEST(ModelSelectionScore, HandComputedScores) {
  // aic holds the whole expected AIC result: log-likelihood, parameter count, n and score, in that
  // order. Only the score is checked under BIC.
  struct Case {
    const char* what;
    BeliefGraph graph;
    EdgeModelScore aic;
    double bic;
  };
  BeliefGraph group_graph = beta_graph({});
  // A (1, 1) group behind two edges is scored once, as one parameter with n = 2. These are the
  // same numbers as one Beta(1, 1) edge.
  add_group(group_graph, 0, {1, 1}, 2);
  BeliefGraph unseen_group = beta_graph({{1, 1}});
  add_group(unseen_group, 3, {5, 5}, 0);  // none of its edges is in the graph
  BeliefGraph mixed = beta_graph({{3, 1}});
  add_group(mixed, 0, {1, 2, 3}, 3);
  // Beta(3, 1) gives 3 ln 0.75 + ln 0.25, with n = 4 and one parameter. The group (1, 2, 3) gives
  // the sum of c ln(c / 6), with n = 6 and two parameters. So k = 3 and n = 10, AIC = 6 - 2L and
  // BIC = 3 ln 10 - 2L.
  const double mixed_l = 3 * std::log(0.75) + 1 * std::log(0.25) +
                         (((1 * std::log(1.0 / 6)) + 2 * std::log(2.0 / 6)) + 3 * std::log(3.0 / 6));
  // Both floored parameters become 1e-9, so p = 0.5 and L = 2e-9 ln 0.5 with n = 2e-9. That n is
  // below 1, which also zeroes the BIC penalty.
  const double tiny_l = 2e-9 * std::log(0.5);
  const std::vector<Case> cases = {
      {"Beta(1, 1)", beta_graph({{1, 1}}), {-2 * kLn2, 1, 2, 2 + 4 * kLn2}, 5 * kLn2},
      {"group (1, 1) counted once", std::move(group_graph), {-2 * kLn2, 1, 2, 2 + 4 * kLn2}, 5 * kLn2},
      {"group without edges is not counted", std::move(unseen_group), {-2 * kLn2, 1, 2, 2 + 4 * kLn2}, 5 * kLn2},
      {"Beta(3, 1) and a group of three", std::move(mixed),
       {mixed_l, 3, 10, 6 - 2 * mixed_l}, std::log(10.0) * 3 - 2 * mixed_l},
      {"no edges", beta_graph({}), {0, 0, 0, 0}, 0},
      // NaN and negative parameters count as the 1e-9 floor.
      {"floored parameters", beta_graph({{std::nan(""), -4}}), {tiny_l, 1, 2e-9, 2 - 2 * tiny_l}, -2 * tiny_l},
      // n below 1: BIC uses ln 1 = 0.
      {"BIC with n below 1", beta_graph({{0.25, 0.25}}),
       {0.5 * std::log(0.5), 1, 0.5, 2 - std::log(0.5)}, -std::log(0.5)},
  };
  for (const auto& c : cases) {
    // false selects AIC and true selects BIC, both scored from the same graph.
    auto aic = score_graph_edges(c.graph, false);
    auto bic = score_graph_edges(c.graph, true);
    ASSERT_TRUE(aic && bic) << c.what;
    EXPECT_NEAR(aic->log_likelihood, c.aic.log_likelihood, 1e-12) << c.what;
    EXPECT_EQ(aic->num_params, c.aic.num_params) << c.what;
    // The tighter bound suits the floored case, whose n is only 2e-9.
    EXPECT_NEAR(aic->effective_sample_size, c.aic.effective_sample_size, 1e-15) << c.what;
    EXPECT_NEAR(aic->score, c.aic.score, 1e-12) << c.what;
    EXPECT_NEAR(bic->score, c.bic, 1e-12) << c.what;
  }
}

TEST(ModelSelectionScore, ProbabilitiesAreClampedAwayFromZeroAndOne) {
  // p = 1e15 / (1e15 + 1) is above 0.999999999999; q = 1 - 0.999999999999 is
  // just below 1e-12 and is raised to it.
  auto s = score_graph_edges(beta_graph({{1e15, 1}}), false);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->log_likelihood, 1e15 * std::log(0.999999999999) + std::log(1e-12));
}

TEST(ModelSelectionScore, SeesPendingChangesAndLeavesTheGraphAlone) {
  BeliefGraph g = beta_graph({{1, 1}});
  // Observing the edge as present adds one to a, giving Beta(2, 1) as a pending change rather than
  // in the base.
  ASSERT_TRUE(g.observe_edge(EdgeId(0), true));
  const BeliefGraph before = g;
  auto s = score_graph_edges(g, false);
  ASSERT_TRUE(s);
  // Beta(2, 1): L = 2 ln(2/3) + ln(1/3).
  EXPECT_NEAR(s->log_likelihood, 2 * std::log(2.0 / 3) + std::log(1.0 / 3), 1e-12);
  EXPECT_EQ(s->effective_sample_size, 3);
  // Scoring leaves the one pending change in place and the base shared with the copy taken
  // earlier, so it neither commits nor copies the graph.
  EXPECT_EQ(g.deltas().size(), 1u);
  EXPECT_TRUE(g.shares_base_with(before));
}

TEST(ModelSelectionScore, MissingGroupIsInternal) {
  BeliefGraph g = beta_graph({});
  // The edge names group 2, which was never added, so scoring stops with an Internal error naming
  // that id.
  g.insert_edge(graph::EdgeData{graph::EdgePosterior::competing(CompetingGroupId(2), 0),
                                graph::make_shared_str("c"), EdgeId(0), NodeId(0), NodeId(0)});
  auto s = score_graph_edges(g, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ExecErrorKind::Internal);
  EXPECT_EQ(s.error().message, "missing competing group CompetingGroupId(2) while scoring model");
}

std::string select(const std::vector<std::pair<std::string, const BeliefGraph*>>& list, bool bic = false) {
  std::vector<ModelCandidate> candidates;
  for (const auto& [name, g] : list) candidates.push_back({name, g});
  auto r = select_best_graph(candidates, bic);
  // A failure is turned into text that starts with its kind. One string comparison then checks
  // either the winner's name or an error's kind and message.
  if (!r) {
    return std::string(r.error().kind == ExecErrorKind::Validation ? "Validation: " : "other: ") +
           r.error().message;
  }
  return r->first;
}

TEST(ModelSelectionSelect, ChecksInOrderAndTheWinner) {
  const BeliefGraph n2_fit = beta_graph({{1, 1}});        // n = 2, AIC 2 + 4 ln 2
  // The term 1.9 ln 0.95 + 0.1 ln 0.05 is above -2 ln 2, so with the same single parameter its AIC
  // is lower. n2_split keeps n = 2 but pays for two parameters.
  const BeliefGraph n2_sharp = beta_graph({{1.9, 0.1}});  // n = 2, better fit
  const BeliefGraph n2_split = beta_graph({{0.5, 0.5}, {0.5, 0.5}});  // n = 2, two params
  const BeliefGraph empty = beta_graph({});
  const BeliefGraph n10 = beta_graph({{5, 5}});
  const BeliefGraph n10_5 = beta_graph({{5, 5.5}});
  // An edge names group 0, but no group was added, so scoring this graph fails.
  BeliefGraph broken = beta_graph({});
  broken.insert_edge(graph::EdgeData{graph::EdgePosterior::competing(CompetingGroupId(0), 0),
                                     graph::make_shared_str("c"), EdgeId(0), NodeId(0), NodeId(0)});
  const std::string kEmpty = "Validation: select_model: candidate list must not be empty";
  const std::string kNoN = "Validation: select_model: all candidates must have positive effective sample size";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, const BeliefGraph*>> list;
    std::string expected;
  };
  // The cases fix the order of checks. An empty list fails first, then any scoring failure, then
  // zero n anywhere, then the first n that differs from the first candidate's in list order. So an
  // empty graph outranks a size mismatch ahead of it, and a scoring failure outranks an empty
  // graph ahead of it.
  const std::vector<Case> cases = {
      {"no candidates", {}, kEmpty},
      {"single candidate", {{"only", &n2_fit}}, "only"},
      {"lowest score wins", {{"fit", &n2_fit}, {"sharp", &n2_sharp}, {"split", &n2_split}}, "sharp"},
      {"an empty graph fails whatever comes first", {{"a", &n2_fit}, {"b", &n10}, {"z", &empty}}, kNoN},
      {"scoring failures come first", {{"a", &empty}, {"b", &broken}},
       "other: missing competing group CompetingGroupId(0) while scoring model"},
      {"sample sizes must match the first",
       {{"ten", &n10}, {"ten-and-a-half", &n10_5}},
       "Validation: select_model: candidates must share effective sample size; 'ten-and-a-half' has "
       "n=10.500000 vs reference n=10.000000"},
      {"the first mismatch in list order is named",
       {{"a", &n2_fit}, {"b", &n10}, {"c", &n10_5}},
       "Validation: select_model: candidates must share effective sample size; 'b' has "
       "n=10.000000 vs reference n=2.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(select(c.list), c.expected) << c.what;
}

TEST(ModelSelectionSelect, TiesGoToTheByteWiseSmallerName) {
  const BeliefGraph g1 = beta_graph({{1, 1}});
  const BeliefGraph g2 = beta_graph({{1, 1}});
  const BeliefGraph worse = beta_graph({{0.5, 0.5}, {0.5, 0.5}});
  struct Case {
    std::vector<std::pair<std::string, const BeliefGraph*>> list;
    std::string expected;
  };
  // Equal scores go to the name that is smaller comparing unsigned bytes. 'B' comes before 'b',
  // '_' before 'a', and a prefix before its extensions. A lead byte of 0xC3 comes after 'z'. The
  // worse graph drops out before the tie.
  const std::vector<Case> cases = {
      {{{"b", &g1}, {"a", &g2}}, "a"},
      {{{"a", &g1}, {"b", &g2}}, "a"},
      {{{"b", &g1}, {"B", &g2}}, "B"},           // upper case before lower case
      {{{"ab", &g1}, {"a", &g2}}, "a"},          // a proper prefix first
      {{{"_", &g1}, {"a", &g2}}, "_"},
      {{{"\xC3\xA9", &g1}, {"z", &g2}}, "z"},    // non-ASCII bytes after ASCII
      {{{"z", &worse}, {"b", &g1}, {"a", &g2}}, "a"},
  };
  // g1 and g2 are identical, so they tie under AIC and BIC alike, and each case is checked under
  // both.
  for (const auto& c : cases) {
    EXPECT_EQ(select(c.list), c.expected) << c.list.front().first;
    EXPECT_EQ(select(c.list, true), c.expected) << c.list.front().first;
  }
}

TEST(ModelSelectionSelect, ReturnsTheWinnersScore) {
  const BeliefGraph g = beta_graph({{1, 1}});
  std::vector<ModelCandidate> candidates = {{"g", &g}};
  auto r = select_best_graph(candidates, true);
  ASSERT_TRUE(r);
  // The second member of the pair is the winner's score under the same criterion, so it equals
  // scoring that graph directly.
  EXPECT_EQ(r->second, *score_graph_edges(g, true));
}

}  // namespace
}  // namespace nivorel::engine::model_selection
