// Queries: moments, correlations, edge probabilities, groups, winners,
// degrees, adjacency, weights, and rebuilding with a subset of edges.
#include <cmath>
#include <limits>
#include <memory>

#include "graph_fixture.hpp"
#include "support/graph_adjacency.hpp"
#include "support/graph_records.hpp"

namespace nivorel::engine::graph::testing {
namespace {

// NaN inputs are used as parameters in several cases below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The mean and the raw precision pass through unchanged; only variance and stddev guard the
// division.
TEST(Moments, FloorsOnlyWhereTheyDivide) {
  struct Case {
    double precision, var, sd;
  };
  const std::vector<Case> cases = {
      {0.0, 1e6, 1000.0}, {4.0, 0.25, 0.5}, {-3.0, 1e6, 1000.0}, {kNaN, 1e6, 1000.0}, {1e-7, 1e6, 1000.0}};
  for (const auto& c : cases) {
    BeliefGraph g;
    g.add_node("N", AttrMap{{"v", gp(1.5, c.precision)}});
    EXPECT_EQ(*g.expectation(NodeId(0), "v"), 1.5);
    double p = *g.precision(NodeId(0), "v");
    EXPECT_TRUE(p == c.precision || (std::isnan(p) && std::isnan(c.precision)));
    EXPECT_EQ(*g.variance(NodeId(0), "v"), c.var) << c.precision;
    EXPECT_EQ(*g.stddev(NodeId(0), "v"), c.sd) << c.precision;
  }
  BeliefGraph g = small_graph();
  // A missing node and a missing attribute both give the same Internal "missing attr" message.
  EXPECT_EXEC_ERROR(g.expectation(NodeId(0), "z"), ExecErrorKind::Internal, "missing attr 'z'");
  EXPECT_EXEC_ERROR(g.variance(NodeId(5), "x"), ExecErrorKind::Internal, "missing attr 'x'");
  EXPECT_EXEC_ERROR(g.stddev(NodeId(5), "x"), ExecErrorKind::Internal, "missing attr 'x'");
  EXPECT_EXEC_ERROR(g.precision(NodeId(5), "x"), ExecErrorKind::Internal, "missing attr 'x'");
}

// Reads through an attribute resolved once answer as reads by name, with
// and without pending changes (a logged belief change, a logged node, an
// attribute or node that does not exist), and prob_mean's in-place read
// answers as the logged one.
TEST(Moments, ResolvedAttributeReadsAgreeWithReadsByName) {
  // Results match when both fail with the same message, or both succeed with equal values; two
  // NaNs count as equal.
  auto same = [](const errors::ExecResult<double>& a, const errors::ExecResult<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a ? (*a == *b || (std::isnan(*a) && std::isnan(*b))) : a.error().message == b.error().message;
  };
  auto check = [&](const BeliefGraph& g) {
    for (const char* name : {"x", "y", "z", "never stored"}) {
      // Each name, absent ones included, is resolved once and reused for every node, nodes 3 to 5
      // included, which may not exist.
      const BeliefGraph::AttrRef ref = g.attr_ref(name);
      for (std::uint32_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(std::string(name) + " of node " + std::to_string(n));
        EXPECT_TRUE(same(g.expectation(NodeId(n), ref), g.expectation(NodeId(n), name)));
        EXPECT_TRUE(same(g.variance(NodeId(n), ref), g.variance(NodeId(n), name)));
        EXPECT_TRUE(same(g.stddev(NodeId(n), ref), g.stddev(NodeId(n), name)));
      }
    }
  };
  BeliefGraph g = small_graph();
  check(g);
  std::vector<errors::ExecResult<double>> stored;
  // Results for edges 0 to 5 are stored, errors included for the ids no edge has, for comparison
  // after the log grows.
  for (std::uint32_t e = 0; e < 6; ++e) stored.push_back(g.prob_mean(EdgeId(e)));
  EXPECT_EXEC_ERROR(g.prob_mean(EdgeId(5)), ExecErrorKind::Internal, "missing edge");
  // A pending belief change and a pending new node with its own attribute z make the log non-empty
  // for the second check.
  ASSERT_TRUE(g.set_expectation(NodeId(1), "y", 7.0).has_value());
  g.add_node("Person", AttrMap{{"z", gp(3.0, 2.0)}});
  ASSERT_FALSE(g.deltas().empty());
  check(g);
  EXPECT_EQ(*g.expectation(NodeId(1), g.attr_ref("y")), 7.0);
  EXPECT_EQ(*g.expectation(NodeId(3), g.attr_ref("z")), 3.0);
  // Attribute changes and a new node leave every edge probability and error unchanged.
  for (std::uint32_t e = 0; e < 6; ++e) EXPECT_TRUE(same(g.prob_mean(EdgeId(e)), stored[e])) << e;
}

// Covariance is rho * sqrt(var_a * var_b): precision 4 gives var_a 0.25 and var_b is 1, so 0.5 *
// 0.5 = 0.25.
TEST(Moments, CorrelationAndCovariance) {
  BeliefGraph g;
  g.add_node("N", AttrMap{{"a", gp(0.0, 4.0)}, {"b", gp(0.0, 1.0)}, {"a|b", gp(0.0, 1.0)}});
  ASSERT_TRUE(g.set_attr_correlation(NodeId(0), "a", "b", 0.5));
  EXPECT_EQ(*g.attr_covariance(NodeId(0), "a", "b"), 0.5 * std::sqrt(0.25 * 1.0));
  // An attribute with itself has covariance equal to its variance and correlation 1, without any
  // stored pair.
  EXPECT_EQ(*g.attr_covariance(NodeId(0), "a", "a"), 0.25);
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "a", "a"), 1.0);
  // An attribute named "a|b" has no correlation with a, so it is not confused with the stored a-b
  // pair.
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "a|b", "a"), 0.0);
  EXPECT_EXEC_ERROR(g.attr_correlation(NodeId(0), "x", "x"), ExecErrorKind::Internal, "missing attr 'x'");
  EXPECT_EXEC_ERROR(g.attr_correlation(NodeId(0), "a", "y"), ExecErrorKind::Internal, "missing attr 'y'");
  // When both names are missing the error names the first one.
  EXPECT_EXEC_ERROR(g.attr_covariance(NodeId(0), "p", "q"), ExecErrorKind::Internal, "missing attr 'p'");
  // Covariance reads the current precision through the log.
  ASSERT_TRUE(g.non_bayesian_nudge(NodeId(0), "b", 0.0, VarianceChange::decrease(4.0)));
  EXPECT_EQ(*g.attr_covariance(NodeId(0), "b", "a"), 0.5 * std::sqrt(0.25 * 0.25));
}

// Each Beta parameter below 0.01, or NaN, is raised to 0.01 before taking alpha / (alpha + beta).
TEST(EdgeProbability, BetaMeansWithFloors) {
  struct Case {
    double alpha, beta, want;
  };
  // Zero and zero give 0.01 / 0.02 = 0.5; -5 with 2 gives 0.01 / 2.01; NaN with 1 gives 0.01 /
  // 1.01.
  const std::vector<Case> cases = {{0.0, 0.0, 0.5},   {3.0, 1.0, 0.75},
                                   {-5.0, 2.0, 0.01 / (2.0 + 0.01)},
                                   {kNaN, 1.0, 0.01 / (1.0 + 0.01)}, {1.0, 1.0, 0.5}};
  for (const auto& c : cases) {
    BeliefGraph g;
    g.add_edge(NodeId(0), NodeId(1), "e", c.alpha, c.beta);
    EXPECT_EQ(*g.prob_mean(EdgeId(0)), c.want) << c.alpha << "," << c.beta;
  }
  BeliefGraph g = small_graph();
  EXPECT_EQ(*g.prob_mean(EdgeId(1)), 0.5);
  EXPECT_EXEC_ERROR(g.prob_mean(EdgeId(9)), ExecErrorKind::Internal, "missing edge");
  // A competing edge whose group id has no group gives an error instead of a probability.
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(5), 0), make_shared_str("likes"),
                         EdgeId(9), NodeId(1), NodeId(0)});
  EXPECT_EXEC_ERROR(g.prob_mean(EdgeId(9)), ExecErrorKind::Internal, "missing competing group");
}

// Mean probabilities use concentrations floored at 0.01, and entropy is -sum p ln p, started from
// -0.0 and taken in category order.
TEST(Dirichlet, ProbabilitiesAndEntropy) {
  struct Case {
    std::vector<double> c;
    std::vector<double> p;
    double entropy;
  };
  // In the second case 0.001 is raised to 0.01 twice, so the total is 0.01 + 0.01 + 2.0 = 2.02.
  const double s = 0.01 + 0.01 + 2.0;
  const std::vector<Case> cases = {
      {{1.0, 1.0}, {0.5, 0.5}, -0.0 - 0.5 * std::log(0.5) - 0.5 * std::log(0.5)},
      {{0.001, 0.001, 2.0},
       {0.01 / s, 0.01 / s, 2.0 / s},
       -0.0 - (0.01 / s) * std::log(0.01 / s) - (0.01 / s) * std::log(0.01 / s) -
           (2.0 / s) * std::log(2.0 / s)},
      {{3.0}, {1.0}, -0.0},
  };
  for (const auto& c : cases) {
    auto d = DirichletPosterior::make(c.c);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mean_probabilities(), c.p);
    EXPECT_EQ(d->entropy(), c.entropy);
  }
  EXPECT_EQ(DirichletPosterior::make(std::vector<double>{1.0, 1.0})->entropy(), std::log(2.0));
  auto single = DirichletPosterior::make(std::vector<double>{5.0});
  // A single category has probability 1, so the entropy is exactly -0.0, with its sign bit set.
  EXPECT_TRUE(std::signbit(single->entropy()));
  // Probabilities below 1e-10 are skipped.
  auto tiny = DirichletPosterior::make(std::vector<double>{1e300, 1.0});
  // 1 / (1e300 + 1) is below 1e-10 and skipped, leaving only the category with probability 1,
  // whose term is zero.
  EXPECT_EQ(tiny->entropy(), -0.0 - 1.0 * std::log(1.0));
}

// Construction rejects bad concentrations instead of flooring them as the mean does.
TEST(Dirichlet, ConstructorPreconditions) {
  EXPECT_EXEC_ERROR(DirichletPosterior::make(std::vector<double>{}), ExecErrorKind::Validation,
                    "Dirichlet posterior requires at least one category");
  for (double bad : {0.0, -1.0, kNaN}) {
    EXPECT_EXEC_ERROR(DirichletPosterior::make(std::vector<double>{1.0, bad}),
                      ExecErrorKind::Validation, "All Dirichlet concentrations must be > 0");
  }
  // A group needs one concentration per category: one category with two concentrations is an
  // Internal error.
  EXPECT_EXEC_ERROR(CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "t", {NodeId(1)},
                                             *DirichletPosterior::make(std::vector<double>{1, 1})),
                    ExecErrorKind::Internal, "Number of categories must match posterior dimensions");
}

// Each category maps to its position; with repeated ids the last position wins, so {5, 5} gives 1.
TEST(Groups, CategoryIndex) {
  auto make = [](std::vector<std::uint32_t> ids) {
    std::vector<NodeId> cats;
    for (auto i : ids) cats.push_back(NodeId(i));
    std::vector<double> conc(cats.size(), 1.0);
    return *CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "t", cats,
                                     *DirichletPosterior::make(conc));
  };
  auto g = make({5, 7});
  EXPECT_EQ(g.get_category_index(NodeId(5)), 0u);
  EXPECT_EQ(g.get_category_index(NodeId(7)), 1u);
  EXPECT_FALSE(g.get_category_index(NodeId(9)));
  EXPECT_EQ(make({5, 5}).get_category_index(NodeId(5)), 1u);
  // A large group (indexed by sorted lookup) behaves the same.
  std::vector<std::uint32_t> many;
  // 40 ids from 100 down to 22, then 60 again, make a 41-category group; the repeated 60 answers
  // with position 40.
  for (std::uint32_t i = 0; i < 40; ++i) many.push_back(100 - 2 * i);
  many.push_back(60);  // 60 is also at position 20
  auto big = make(many);
  EXPECT_EQ(big.get_category_index(NodeId(100)), 0u);
  EXPECT_EQ(big.get_category_index(NodeId(22)), 39u);
  EXPECT_EQ(big.get_category_index(NodeId(60)), 40u);
  EXPECT_FALSE(big.get_category_index(NodeId(61)));
  // A copy keeps its own index: it still answers once the original is gone,
  // and a group assigned over a large one answers by its own categories.
  auto copy = std::make_unique<CompetingEdgeGroup>(big);
  CompetingEdgeGroup assigned = *copy;
  copy.reset();
  EXPECT_EQ(assigned.get_category_index(NodeId(60)), 40u);
  EXPECT_FALSE(assigned.get_category_index(NodeId(61)));
  EXPECT_EQ(assigned, big);
  // Assigning a small group over a large one must drop the large index, and assigning back must
  // rebuild it.
  assigned = g;
  EXPECT_EQ(assigned.get_category_index(NodeId(7)), 1u);
  EXPECT_FALSE(assigned.get_category_index(NodeId(60)));
  assigned = big;
  EXPECT_EQ(assigned.get_category_index(NodeId(22)), 39u);
}

// A source node 0 with a group of destinations 1.. with the given
// concentrations, each category with its edge.
BeliefGraph group_graph(const std::vector<double>& conc) {
  // Node 0 is the source; category k is node k + 1 and is reached by edge k.
  BeliefGraph g;
  std::vector<NodeId> cats;
  g.add_node("N", {});
  for (std::uint32_t i = 1; i <= conc.size(); ++i) {
    g.add_node("N", {});
    cats.push_back(NodeId(i));
  }
  g.competing_groups_mut().insert_or_assign(
      *CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "pick", cats, *DirichletPosterior::make(conc)));
  for (std::uint32_t k = 0; k < conc.size(); ++k) {
    g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), k), make_shared_str("pick"),
                           EdgeId(k), NodeId(0), cats[k]});
  }
  return g;
}

// The winner has the largest mean probability, and a tie goes to the later category.
TEST(Groups, Winner) {
  struct Case {
    std::vector<double> conc;
    double epsilon;
    std::optional<NodeId> want;
  };
  const std::vector<Case> cases = {
      {{1.0, 1.0}, 0.0, NodeId(2)},        {{1.0, 1.0}, 1e-9, std::nullopt},
      {{1.0, 1.0}, -1.0, NodeId(2)},       {{3.0, 2.0}, 0.3, std::nullopt},
      {{3.0, 2.0}, 0.1, NodeId(1)},        {{2.0, 3.0, 3.0}, 0.0, NodeId(3)},
      {{1.0}, 0.5, NodeId(1)},             {{1.0, 1.0}, kNaN, NodeId(2)},
  };
  for (const auto& c : cases) {
    BeliefGraph g = group_graph(c.conc);
    EXPECT_EQ(g.winner(NodeId(0), "pick", c.epsilon), c.want) << c.conc.size() << " eps " << c.epsilon;
    // The answer is the same with the group read through the log and after compaction.
    g.ensure_owned();
    EXPECT_EQ(g.winner(NodeId(0), "pick", c.epsilon), c.want);
  }
  BeliefGraph g = group_graph({1.0, 2.0});
  // An unknown edge type, or a node that is not the group's source, gives no winner.
  EXPECT_FALSE(g.winner(NodeId(0), "other", 0.0));
  EXPECT_FALSE(g.winner(NodeId(1), "pick", 0.0));
}

// The group of (source, type) comes from the first edge of that type leaving the source, and only
// if that edge is competing.
TEST(Groups, FoundThroughTheFirstEdgeOfTheType) {
  BeliefGraph g = small_graph();
  ASSERT_NE(g.get_competing_group(NodeId(0), "likes"), nullptr);
  EXPECT_EQ(g.get_competing_group(NodeId(0), "likes")->id, CompetingGroupId(0));
  // Node 1's first "likes" edge is independent: no group, even when a later
  // stored edge of that type is competing.
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 0), make_shared_str("likes"),
                         EdgeId(4), NodeId(1), NodeId(0)});
  g.ensure_owned();
  EXPECT_EQ(g.get_competing_group(NodeId(1), "likes"), nullptr);
  EXPECT_FALSE(g.winner(NodeId(1), "likes", 0.0));
  // A pending competing insertion is searched before the stored edges.
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 1), make_shared_str("likes"),
                         EdgeId(5), NodeId(1), NodeId(2)});
  EXPECT_NE(g.get_competing_group(NodeId(1), "likes"), nullptr);
  // A group id without a group gives none.
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(8), 0), make_shared_str("hates"),
                         EdgeId(6), NodeId(2), NodeId(0)});
  EXPECT_EQ(g.get_competing_group(NodeId(2), "hates"), nullptr);
  // Node 0's "knows" edge is independent, so it has no group.
  EXPECT_EQ(g.get_competing_group(NodeId(0), "knows"), nullptr);
}

TEST(Groups, LookupFollowsLateAndChangedEdges) {
  BeliefGraph g;
  for (int i = 0; i < 3; ++i) g.add_node("N", {});
  g.competing_groups_mut().insert_or_assign(*CompetingEdgeGroup::make(
      CompetingGroupId(4), NodeId(0), "t", {NodeId(1), NodeId(2)},
      *DirichletPosterior::make(std::vector<double>{1.0, 3.0})));
  // comp builds a competing edge of group 4 whose target is the node of its category.
  auto comp = [](std::uint32_t id, std::uint32_t src, std::size_t cat) {
    return EdgeData{EdgePosterior::competing(CompetingGroupId(4), cat), make_shared_str("t"),
                    EdgeId(id), NodeId(src), NodeId(1 + static_cast<std::uint32_t>(cat))};
  };
  g.add_edge(NodeId(0), NodeId(1), "t", 1.0, 1.0);  // edge 0: independent, first of (0, t)
  g.add_edge(NodeId(1), NodeId(2), "t", 1.0, 1.0);  // edge 1
  g.ensure_owned();
  EXPECT_EQ(g.get_competing_group(NodeId(0), "t"), nullptr);
  // The type's first competing edges arrive after its independent ones.
  g.insert_edge(comp(2, 0, 0));
  g.insert_edge(comp(3, 2, 1));
  g.ensure_owned();
  // Node 0's first "t" edge is still independent edge 0; node 2's first is competing edge 3.
  EXPECT_EQ(g.get_competing_group(NodeId(0), "t"), nullptr);  // first edge independent
  ASSERT_NE(g.get_competing_group(NodeId(2), "t"), nullptr);
  // Concentrations [1, 3] favour category 1, which is node 2.
  EXPECT_EQ(g.winner(NodeId(2), "t", 0.0), NodeId(2));
  // Replacing the first edge by a competing one changes the answer.
  g.insert_edge(comp(0, 0, 1));
  g.ensure_owned();
  EXPECT_NE(g.get_competing_group(NodeId(0), "t"), nullptr);
  // So does turning it back into an independent edge in place.
  g.edge_mut(EdgeId(0))->set_posterior(EdgePosterior::independent(1.0, 1.0));
  EXPECT_EQ(g.get_competing_group(NodeId(0), "t"), nullptr);
  // And turning an independent first edge of an unindexed type competing.
  g.add_edge(NodeId(1), NodeId(0), "u", 1.0, 1.0);  // edge 4
  g.ensure_owned();
  // Making edge 4 competing in place gives node 1's "u" edges a group, though no competing edge of
  // that type existed before.
  g.edge_mut(EdgeId(4))->set_posterior(EdgePosterior::competing(CompetingGroupId(4), 0));
  EXPECT_NE(g.get_competing_group(NodeId(1), "u"), nullptr);
  // A copy of the base answers the same.
  BeliefGraph copy = g;
  // The copy's own write detaches it, and it still gives the same group answers.
  ASSERT_TRUE(copy.observe_edge_chosen(EdgeId(2)));
  EXPECT_NE(copy.get_competing_group(NodeId(1), "u"), nullptr);
  EXPECT_EQ(copy.get_competing_group(NodeId(0), "t"), nullptr);
}

// An edge counts when its probability is at least the threshold, so 0.5 counts at 0.5 but not at
// 0.51, and NaN counts nothing.
TEST(Degree, CountsThroughTheLog) {
  BeliefGraph g = small_graph();
  // Node 0: edge 0 (0.5), competing edges 1 and 2 (0.5 each).
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.0), 3u);
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.5), 3u);
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.51), 0u);
  EXPECT_EQ(g.degree_outgoing(NodeId(0), kNaN), 0u);
  ASSERT_TRUE(g.observe_edge(EdgeId(0), true));
  // After the observation edge 0 is 2/3 and the competing edges stay at 0.5, so only edge 0
  // reaches 0.6.
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.6), 1u);
  // A pending insertion counts; a competing edge without group counts as 0.
  g.add_edge(NodeId(0), NodeId(2), "knows", 9.0, 1.0);
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(3), 0), make_shared_str("x"),
                         EdgeId(5), NodeId(0), NodeId(1)});
  // The new pending edge has 9 / 10 = 0.9 and the groupless one counts with probability 0, which
  // still passes threshold 0.
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.0), 5u);
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.6), 2u);
  // Re-inserting a stored edge with another source moves it.
  g.insert_edge(EdgeData{EdgePosterior::independent(1, 1), make_shared_str("knows"), EdgeId(0),
                         NodeId(2), NodeId(1)});
  // Moving edge 0 to source 2 takes it from node 0's count and adds it to node 2's, before and
  // after compaction.
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.0), 4u);
  EXPECT_EQ(g.degree_outgoing(NodeId(2), 0.0), 1u);
  g.ensure_owned();
  EXPECT_EQ(g.degree_outgoing(NodeId(0), 0.0), 4u);
  EXPECT_EQ(g.degree_outgoing(NodeId(2), 0.0), 1u);
}

TEST(Adjacency, ListsBySourceAndType) {
  BeliefGraph g = small_graph();
  g.add_edge(NodeId(0), NodeId(2), "knows", 1.0, 1.0);  // pending edge 4
  // A pending re-insertion of a stored edge changes nothing here.
  g.insert_edge(EdgeData{EdgePosterior::independent(1, 1), make_shared_str("zzz"), EdgeId(0),
                         NodeId(2), NodeId(1)});
  // Keys are (source, type) pairs and each list keeps edge ids in ascending order.
  AdjacencyMap adj = adjacency_outgoing_by_type(g);
  auto list = [&](std::uint32_t src, const char* type) {
    auto it = adj.find(AdjacencyKey{NodeId(src), make_shared_str(type)});
    std::vector<std::uint32_t> out;
    if (it != adj.end()) {
      for (EdgeId e : it->second) out.push_back(e.value);
    }
    return out;
  };
  // Three keys: node 0 "knows", node 0 "likes" and node 1 "likes"; the moved edge 0 stays under
  // node 0 "knows".
  EXPECT_EQ(adj.size(), 3u);
  EXPECT_EQ(list(0, "knows"), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(list(0, "likes"), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(list(1, "likes"), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(list(2, "zzz").empty());
}

// Edge 3 carries the N(2, 1) weight set by the fixture.
TEST(Weights, Queries) {
  BeliefGraph g = small_graph();
  EXPECT_EQ(*g.edge_weight_expectation(EdgeId(3)), 2.0);
  // Edges without a weight belief give a Validation error naming the edge in its debug form, and
  // unknown edges an Internal one.
  EXPECT_EXEC_ERROR(g.edge_weight_expectation(EdgeId(0)), ExecErrorKind::Validation,
                    "edge EdgeId(0) does not declare a continuous weight posterior");
  EXPECT_EXEC_ERROR(g.edge_weight_posterior(EdgeId(12)), ExecErrorKind::Internal, "missing edge");
}

// Rebuilding keeps the listed nodes and only the listed edges, in the order given, with their
// groups, weights, correlations and names.
TEST(Rebuild, KeepsNodesAndTheListedEdges) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.set_attr_correlation(NodeId(1), "x", "y", 0.25));
  // Observing edge 3 absent turns Beta(3, 1) into Beta(3, 2), so its mean becomes 3/5.
  ASSERT_TRUE(g.observe_edge(EdgeId(3), false));
  g.ensure_owned();
  std::vector<NodeData> nodes = node_list(g);
  ASSERT_EQ(nodes.size(), 3u);

  std::vector<EdgeId> keep = {EdgeId(3), EdgeId(1)};
  auto r = rebuild_from_records(g, nodes, keep);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->deltas().empty());
  EXPECT_EQ(r->base().node_count(), 3u);
  EXPECT_EQ(r->base().edge_count(), 2u);
  EXPECT_EQ(r->base().edge_at(0).id, EdgeId(3));
  EXPECT_FALSE(r->edge(EdgeId(0)));
  EXPECT_EQ(*r->prob_mean(EdgeId(3)), 3.0 / 5.0);
  EXPECT_EQ(*r->prob_mean(EdgeId(1)), 0.5);  // the group came along
  EXPECT_EQ(*r->edge_weight_expectation(EdgeId(3)), 2.0);
  EXPECT_EQ(*r->attr_correlation(NodeId(1), "y", "x"), 0.25);
  EXPECT_EQ(r->node_name(NodeId(0)), "alice");
  EXPECT_EQ(*r->expectation(NodeId(0), "y"), 1.0);
  EXPECT_EQ(r->get_competing_group(NodeId(0), "likes")->categories().size(), 2u);

  // With no edges the group is still copied, but no edge points to it, so the lookup finds none.
  auto empty = rebuild_from_records(g, nodes, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->base().edge_count(), 0u);
  EXPECT_EQ(empty->base().competing_groups().size(), 1u);
  EXPECT_EQ(empty->get_competing_group(NodeId(0), "likes"), nullptr);

  // Only the given nodes' correlations, names and groups are copied.
  std::vector<NodeData> some = {nodes[2]};
  auto part = rebuild_from_records(g, some, {});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->base().node_count(), 1u);
  EXPECT_FALSE(part->node_name(NodeId(0)));
  EXPECT_EQ(part->base().correlation_count(), 0u);
  EXPECT_TRUE(part->base().competing_groups().empty());

  // Views of the nodes give the same graph as records.
  std::vector<NodeView> views = g.base_nodes();
  auto from_views = BeliefGraph::rebuild_with_edges(g, views, keep);
  ASSERT_TRUE(from_views);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(from_views->node(NodeId(i))->label(), "Person");
    EXPECT_EQ(from_views->node(NodeId(i))->to_data().attrs, r->node(NodeId(i))->to_data().attrs);
  }
  EXPECT_EQ(*from_views->prob_mean(EdgeId(3)), 3.0 / 5.0);
  EXPECT_EQ(from_views->base().edge_at(1).edge_type(), "likes");
  EXPECT_EQ(*from_views->attr_correlation(NodeId(1), "y", "x"), 0.25);

  // Any listed id without an edge fails the whole rebuild.
  std::vector<EdgeId> bad = {EdgeId(1), EdgeId(77)};
  EXPECT_EXEC_ERROR(rebuild_from_records(g, nodes, bad), ExecErrorKind::Internal,
                    "missing edge during rebuild");
}

}  // namespace
}  // namespace nivorel::engine::graph::testing
