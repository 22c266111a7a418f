// Loopy belief propagation: configuration checks, which edges become
// neighbours, the worked examples, the write-back and the memory budget.
// Bit-for-bit agreement with a plain transcription of the algorithm is
// checked by tests/cpp/bp_reference (random graphs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/roads.hpp"
#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "graph_fixture.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

using errors::ExecErrorKind;
using testing_support::expect_roads;
using testing_support::Roads;
using graph::BeliefGraph;
using graph::EdgeId;
using graph::NodeId;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct E {
  std::uint32_t src;
  std::uint32_t dst;
  const char* type;
  double alpha;
  double beta;
};

// Nodes 0..node_count-1 and the given independent edges (ids in order).
BeliefGraph graph_of(std::uint32_t node_count, const std::vector<E>& edges) {
  BeliefGraph g;
  for (std::uint32_t i = 0; i < node_count; ++i) g.add_node("N", {});
  for (const E& e : edges) g.add_edge(NodeId(e.src), NodeId(e.dst), e.type, e.alpha, e.beta);
  g.ensure_owned();
  return g;
}

graph::EdgePosterior::Independent beta_of(const BeliefGraph& g, std::uint32_t edge) {
  return *g.get_edge_posterior_with_deltas(EdgeId(edge))->as_independent();
}

double prob_of(const BeliefGraph& g, std::uint32_t edge) {
  auto b = beta_of(g, edge);
  return b.alpha / (b.alpha + b.beta);
}

LoopyBpOutput run(const BeliefGraph& g, LoopyBpConfig config = {}) {
  auto r = run_loopy_belief_propagation_with_config_diagnostics(g, config);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return std::move(*r);
}

TEST(LoopyBpConfigTest, DefaultsAreTheFlowConfiguration) {
  LoopyBpConfig c;
  EXPECT_EQ(c.max_iterations, 32u);
  EXPECT_EQ(c.damping, 0.35);
  EXPECT_EQ(c.convergence_tolerance, 1e-5);
  EXPECT_EQ(c.coupling_strength, 0.6);
}

TEST(LoopyBpConfigTest, OutOfRangeValuesFailFirstInFieldOrder) {
  struct Case {
    LoopyBpConfig config;
    const char* message;
  };
  const char* kIter = "infer_beliefs: max_iterations must be > 0";
  const char* kDamp = "infer_beliefs: damping must be in [0, 1)";
  const char* kTol = "infer_beliefs: convergence_tolerance must be finite and > 0";
  const char* kCoup = "infer_beliefs: coupling_strength must be finite";
  const Case cases[] = {
      {{0, 0.35, 1e-5, 0.6}, kIter},
      {{0, 1.0, 0.0, kNaN}, kIter},  // the first failing check wins
      {{32, 1.0, 1e-5, 0.6}, kDamp},
      {{32, -0.01, 1e-5, 0.6}, kDamp},
      {{32, kNaN, 1e-5, 0.6}, kDamp},
      {{32, 0.35, 0.0, 0.6}, kTol},
      {{32, 0.35, -0.0, 0.6}, kTol},
      {{32, 0.35, -1e-5, 0.6}, kTol},
      {{32, 0.35, kInf, 0.6}, kTol},
      {{32, 0.35, kNaN, 0.6}, kTol},
      {{32, 0.35, 1e-5, kInf}, kCoup},
      {{32, 0.35, 1e-5, -kInf}, kCoup},
      {{32, 0.35, 1e-5, kNaN}, kCoup},
  };
  BeliefGraph g = graph_of(3, {{0, 1, "t", 9, 1}, {0, 2, "t", 1, 9}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXEC_ERROR(run_loopy_belief_propagation_with_config_diagnostics(g, c.config),
                      ExecErrorKind::Validation, c.message);
  }
  // Accepted edges of the ranges: no damping, negative or zero coupling.
  for (LoopyBpConfig ok : {LoopyBpConfig{1, 0.0, 1e-5, 0.6}, LoopyBpConfig{32, 0.35, 1e-5, -2.0},
                           LoopyBpConfig{32, 0.35, 1e-300, 0.0}}) {
    EXPECT_TRUE(run_loopy_belief_propagation_with_config_diagnostics(g, ok).has_value());
  }
}

// Graphs on which propagation does not run: posteriors unchanged (bit for
// bit), zero sweeps, converged.
TEST(LoopyBpTest, GraphsWithoutCoupledVariablesAreReturnedUnchanged) {
  struct Case {
    const char* name;
    std::uint32_t nodes;
    std::vector<E> edges;
    std::size_t variables;
  };
  const Case cases[] = {
      {"no edges", 2, {}, 0},
      {"one edge", 2, {{0, 1, "t", 2, 3}}, 1},
      {"disjoint A->B, C->D", 4, {{0, 1, "t", 2, 3}, {2, 3, "t", 5, 1}}, 2},
      {"chain A->B, B->C: roles differ", 3, {{0, 1, "t", 2, 3}, {1, 2, "t", 5, 1}}, 2},
      {"A->B, A->C of different types", 3, {{0, 1, "t", 2, 3}, {0, 2, "u", 5, 1}}, 2},
      {"A->B, C->B of different types", 3, {{0, 1, "t", 2, 3}, {2, 1, "u", 5, 1}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeliefGraph g = graph_of(c.nodes, c.edges);
    LoopyBpOutput out = run(g);
    EXPECT_EQ(out.diagnostics, (LoopyBpDiagnostics{32, 0, 0.0, c.variables, 0, true}));
    for (std::uint32_t e = 0; e < c.edges.size(); ++e) {
      EXPECT_EQ(beta_of(out.graph, e), beta_of(g, e));
    }
  }
}

TEST(LoopyBpTest, NeighboursShareSourceOrDestinationAndTypeOnce) {
  // 0: 0->1 t, 1: 2->1 t (same destination), 2: 0->3 t (same source as 0),
  // 3: 0->1 t (parallel to 0), 4: 1->2 t (0's destination is its source),
  // 5: 0->1 u (other type).
  BeliefGraph g = graph_of(4, {{0, 1, "t", 1, 1},
                               {2, 1, "t", 1, 1},
                               {0, 3, "t", 1, 1},
                               {0, 1, "t", 1, 1},
                               {1, 2, "t", 1, 1},
                               {0, 1, "u", 1, 1}});
  auto vars = collect_independent_edge_variables(g);
  auto lists = build_neighbor_lists(g, vars);
  ASSERT_TRUE(lists.has_value());
  ASSERT_TRUE(build_reverse_neighbor_index(*lists).has_value());
  auto of = [&](std::size_t i) {
    return std::vector<std::uint32_t>(lists->neighbors.begin() + lists->begin(i),
                                      lists->neighbors.begin() + lists->end(i));
  };
  EXPECT_EQ(of(0), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(of(1), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(of(2), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(of(3), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(of(4).empty());
  EXPECT_TRUE(of(5).empty());
  for (std::uint32_t s = 0; s < lists->slot_count(); ++s) {
    EXPECT_EQ(lists->reverse[lists->reverse[s]], s);
  }
  LoopyBpOutput out = run(g);
  EXPECT_EQ(out.diagnostics.variable_count, 6u);
  EXPECT_EQ(out.diagnostics.connected_variable_count, 4u);
}

TEST(LoopyBpTest, AsymmetricListsAreAnInternalError) {
  NeighborLists lists;
  lists.offsets = {0, 1, 1};
  lists.neighbors = {1};  // 0 lists 1, 1 lists nobody
  EXPECT_EXEC_ERROR(build_reverse_neighbor_index(lists), ExecErrorKind::Internal,
                    "infer_beliefs: inconsistent neighborhood graph while indexing reverse edges");
}

TEST(LoopyBpTest, WorkedExamplesOfTheFlowConfiguration) {
  {
    SCOPED_TRACE("Beta(9, 1) and Beta(1, 9) leaving one node");
    BeliefGraph g = graph_of(3, {{0, 1, "t", 9, 1}, {0, 2, "t", 1, 9}});
    LoopyBpOutput out = run(g);
    EXPECT_EQ(out.diagnostics.iterations_run, 11u);
    EXPECT_TRUE(out.diagnostics.converged);
    EXPECT_LT(out.diagnostics.final_max_message_delta, 1e-5);
    EXPECT_EQ(out.diagnostics.connected_variable_count, 2u);
    EXPECT_NEAR(prob_of(out.graph, 0), 0.782, 5e-4);
    EXPECT_NEAR(prob_of(out.graph, 1), 0.218, 5e-4);
    EXPECT_NEAR(beta_of(out.graph, 0).alpha, 7.82, 5e-3);
    EXPECT_NEAR(beta_of(out.graph, 0).beta, 2.18, 5e-3);
    for (std::uint32_t e : {0u, 1u}) {
      EXPECT_NEAR(beta_of(out.graph, e).alpha + beta_of(out.graph, e).beta, 10.0, 1e-12);
    }
  }
  {
    SCOPED_TRACE("Beta(9, 1) and Beta(1, 1) entering one node");
    BeliefGraph g = graph_of(3, {{1, 0, "t", 9, 1}, {2, 0, "t", 1, 1}});
    LoopyBpOutput out = run(g);
    EXPECT_TRUE(out.diagnostics.converged);
    EXPECT_NEAR(prob_of(out.graph, 0), 0.9, 1e-12);  // an even neighbour carries no preference
    EXPECT_NEAR(prob_of(out.graph, 1), 0.715, 5e-4);
    EXPECT_NEAR(beta_of(out.graph, 1).alpha, 1.43, 1e-3);
    EXPECT_NEAR(beta_of(out.graph, 1).beta, 0.57, 1e-3);
  }
}

TEST(LoopyBpTest, WriteBackFloorsAndUnconnectedEdges) {
  // Edges 0 and 1 are coupled; edge 2 (other type) is not; edge 3 has both
  // parameters below the 0.01 floor and a coupled partner (edge 4).
  BeliefGraph g = graph_of(5, {{0, 1, "t", 3, 1},
                               {0, 2, "t", 1, 1},
                               {3, 4, "u", 0.001, 7},
                               {4, 3, "v", 0.005, 0.005},
                               {4, 2, "v", 2, 1}});
  LoopyBpOutput out = run(g);
  EXPECT_EQ(out.diagnostics.connected_variable_count, 4u);
  // Unconnected: floored mean through exp/log, clamped; total 7.01.
  auto lone = beta_of(out.graph, 2);
  EXPECT_NEAR(lone.alpha + lone.beta, 7.01, 1e-12);
  EXPECT_NEAR(lone.alpha / (lone.alpha + lone.beta), 0.01 / 7.01, 1e-12);
  // Tiny parameters: the total is raised to 0.02.
  auto tiny = beta_of(out.graph, 3);
  EXPECT_NEAR(tiny.alpha + tiny.beta, 0.02, 1e-15);
}

TEST(LoopyBpTest, CompetingEdgesTakeNoPartAndStayAsTheyAre) {
  using graph::testing::small_graph;
  BeliefGraph g = small_graph();  // edges 0 and 3 independent, 1 and 2 competing
  // An independent "likes" edge 0 -> 2: same source and type as the
  // competing edges 1 and 2, which are no variables.
  g.add_edge(NodeId(0), NodeId(2), "likes", 2.0, 1.0);
  g.add_edge(NodeId(0), NodeId(1), "knows", 4.0, 1.0);  // coupled with edge 0
  // Variables: edges 0, 3, 4, 5; 0 and 5 share source and type, 3 and 4
  // destination and type.
  LoopyBpOutput out = run(g);
  EXPECT_EQ(out.diagnostics.variable_count, 4u);
  EXPECT_EQ(out.diagnostics.connected_variable_count, 4u);
  for (std::uint32_t e : {1u, 2u}) {
    EXPECT_EQ(*out.graph.get_edge_posterior_with_deltas(EdgeId(e)),
              *g.get_edge_posterior_with_deltas(EdgeId(e)));
  }
  EXPECT_EQ(out.graph.base().competing_groups().find(graph::CompetingGroupId(0))->posterior,
            g.base().competing_groups().find(graph::CompetingGroupId(0))->posterior);
}

TEST(LoopyBpTest, ReadsPendingChangesAndLeavesTheCallersGraphAlone) {
  BeliefGraph g = graph_of(3, {{0, 1, "t", 1, 1}, {0, 2, "t", 1, 1}});
  ASSERT_TRUE(g.observe_edge(EdgeId(0), true).has_value());  // pending: Beta(2, 1)
  BeliefGraph before = g;
  LoopyBpOutput out = run(g);
  EXPECT_EQ(g.deltas().size(), 1u);
  EXPECT_EQ(beta_of(g, 0), beta_of(before, 0));
  EXPECT_EQ(beta_of(g, 1), (graph::EdgePosterior::Independent{1, 1}));
  EXPECT_TRUE(out.graph.deltas().empty());
  EXPECT_FALSE(out.graph.shares_base_with(g));

  BeliefGraph compacted = graph_of(3, {{0, 1, "t", 2, 1}, {0, 2, "t", 1, 1}});
  LoopyBpOutput same = run(compacted);
  for (std::uint32_t e : {0u, 1u}) EXPECT_EQ(beta_of(out.graph, e), beta_of(same.graph, e));
  EXPECT_EQ(out.diagnostics, same.diagnostics);

  // A graph moved in, its base held by no other graph, is written where it is.
  BeliefGraph moved = graph_of(3, {{0, 1, "t", 2, 1}, {0, 2, "t", 1, 1}});
  const graph::BeliefGraphInner* base = &moved.base();
  auto in_place = run_loopy_belief_propagation_with_config_diagnostics(std::move(moved), {});
  ASSERT_TRUE(in_place.has_value());
  EXPECT_EQ(&in_place->graph.base(), base);
  for (std::uint32_t e : {0u, 1u}) EXPECT_EQ(beta_of(in_place->graph, e), beta_of(same.graph, e));
}

// A block of message slots is computed with one test per slot when any of
// its values is not finite (the mixed block), else without (the finite
// block); both give every finite slot the same value. Here an edge with an
// infinite parameter (its probability NaN) shares a block with a coupled
// pair that, run alone, takes the finite block: the pair's beliefs and the
// run's sweeps are the same either way.
TEST(LoopyBpTest, TheMixedBlockGivesFiniteSlotsTheFiniteBlocksValues) {
  const std::vector<E> pair = {{0, 1, "t", 9, 1}, {0, 2, "t", 1, 9}};
  std::vector<E> with_nan = pair;
  with_nan.push_back({3, 4, "u", kInf, 1});
  with_nan.push_back({3, 5, "u", 1, 1});
  struct Row {
    const char* what;
    BeliefGraph graph;
    Roads roads;
  };
  const Row rows[] = {
      {"finite", graph_of(3, pair), {{"bp.finite-block"}, {"bp.mixed-block"}}},
      {"with a NaN probability", graph_of(6, with_nan), {{"bp.mixed-block"}, {"bp.finite-block"}}},
  };
  std::vector<LoopyBpOutput> outs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    util::road_counts::reset();
    outs.push_back(run(row.graph));
    expect_roads(row.roads);
  }
  for (std::uint32_t e : {0u, 1u}) EXPECT_EQ(beta_of(outs[1].graph, e), beta_of(outs[0].graph, e));
  EXPECT_EQ(outs[1].diagnostics.iterations_run, outs[0].diagnostics.iterations_run);
  EXPECT_TRUE(std::isnan(prob_of(outs[1].graph, 2)));
}

TEST(LoopyBpTest, ConvergenceNeedsAChangeStrictlyBelowTheTolerance) {
  BeliefGraph g = graph_of(3, {{0, 1, "t", 9, 1}, {0, 2, "t", 1, 9}});
  LoopyBpOutput first = run(g, {1, 0.35, 1e-5, 0.6});
  double delta = first.diagnostics.final_max_message_delta;
  EXPECT_EQ(first.diagnostics.iterations_run, 1u);
  EXPECT_FALSE(first.diagnostics.converged);
  EXPECT_FALSE(run(g, {1, 0.35, delta, 0.6}).diagnostics.converged);
  EXPECT_TRUE(run(g, {1, 0.35, std::nextafter(delta, kInf), 0.6}).diagnostics.converged);
  // The limit ends the run: converged false, max_iterations sweeps.
  LoopyBpOutput capped = run(g, {3, 0.35, 1e-300, 0.6});
  EXPECT_EQ(capped.diagnostics.iterations_run, 3u);
  EXPECT_EQ(capped.diagnostics.max_iterations, 3u);
  EXPECT_FALSE(capped.diagnostics.converged);
}

// The neighbour structure is limited by its working memory, checked against
// a budget given here (1 MiB: 29127 slots of 36 bytes) instead of a graph
// the size of the machine.
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string budget_message(std::uint32_t largest, const char* role, const std::string& node,
                           const std::string& budget = "1 MiB at 36 bytes per slot") {
  return "infer_beliefs: the neighbour structure needs more than 29127 slots, more than its "
         "working memory budget of " + budget + "; the largest group is the " +
         std::to_string(largest) + " independent edges of type 'follows' " + role + " " + node;
}

TEST(LoopyBpTest, TheWorkingMemoryBudgetCountsSlotsNotGroups) {
  ASSERT_EQ(kMiB / kBytesPerSlot, 29127u);
  // A hub: k edges of one type leaving node 0 need k * (k - 1) slots; 171
  // edges (29070 slots) fit, 172 (29412) do not, and the hub is named.
  auto hub = [](std::uint32_t k) {
    BeliefGraph g;
    for (std::uint32_t i = 0; i <= k; ++i) g.add_node("N", {});
    for (std::uint32_t i = 1; i <= k; ++i) g.add_edge(NodeId(0), NodeId(i), "follows", 1, 1);
    g.add_edge(NodeId(1), NodeId(2), "other", 1, 1);
    g.set_node_name(NodeId(0), "hub");
    return g;
  };
  // The node as evidence names it: type and instance label.
  EXPECT_EXEC_ERROR(run_loopy_belief_propagation_with_config_diagnostics(hub(172), {}, kMiB),
                    ExecErrorKind::Validation, budget_message(172, "leaving", "N[\"hub\"]"));
  auto fits = run_loopy_belief_propagation_with_config_diagnostics(hub(171), {}, kMiB);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->diagnostics.connected_variable_count, 171u);

  // Many small groups: stars of 3 edges entering one node, 6 slots each.
  // 4850 stars (29100 slots, far more than any one group) run; 4855 (29130)
  // are refused, naming the first largest group.
  auto stars = [](std::uint32_t count) {
    BeliefGraph g;
    for (std::uint32_t i = 0; i < 4 * count; ++i) g.add_node("N", {});
    for (std::uint32_t s = 0; s < count; ++s) {
      for (std::uint32_t e = 1; e <= 3; ++e) {
        g.add_edge(NodeId(4 * s + e), NodeId(4 * s), "follows", 1, 1);
      }
    }
    return g;
  };
  auto many = run_loopy_belief_propagation_with_config_diagnostics(stars(4850), {}, kMiB);
  ASSERT_TRUE(many.has_value()) << many.error().message;
  EXPECT_EQ(many->diagnostics.connected_variable_count, 3u * 4850u);
  EXPECT_EXEC_ERROR(run_loopy_belief_propagation_with_config_diagnostics(stars(4855), {}, kMiB),
                    ExecErrorKind::Validation, budget_message(3, "entering", "NodeId(0)"));

  // Without a budget of its own a call may use half the machine's memory:
  // at least what the hub above needs on any machine that runs these tests.
  EXPECT_GE(default_working_memory_budget(), 64 * kMiB);
  EXPECT_TRUE(run_loopy_belief_propagation_with_config_diagnostics(hub(172), {}).has_value());

  // The budget is the process's: while another run holds 1 MiB of a 2 MiB
  // budget, the hub that fits 1 MiB runs and the one that does not is
  // refused, saying so; either gives back what it held.
  const std::uint64_t base = run_limits::reserved_total();
  run_limits::Reservation other;
  ASSERT_TRUE(other.grow(kMiB - base % kMiB, UINT64_MAX));
  const std::uint64_t budget = run_limits::reserved_total() + kMiB;
  EXPECT_TRUE(run_loopy_belief_propagation_with_config_diagnostics(hub(171), {}, budget).has_value());
  EXPECT_EXEC_ERROR(
      run_loopy_belief_propagation_with_config_diagnostics(hub(172), {}, budget),
      ExecErrorKind::Validation,
      budget_message(172, "leaving", "N[\"hub\"]",
                     std::to_string(budget / kMiB) + " MiB at 36 bytes per slot while other runs hold " +
                         std::to_string(run_limits::reserved_total() / kMiB) + " MiB of it"));
  EXPECT_EQ(run_limits::reserved_total(), base + other.held());
}

}  // namespace
}  // namespace nivorel::engine::belief_propagation
