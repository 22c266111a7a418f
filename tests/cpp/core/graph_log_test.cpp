// The change log, compaction and copy-on-write of belief graphs.
#include <optional>
#include <thread>

#include "graph_fixture.hpp"

namespace nivorel::engine::graph::testing {
namespace {

// A default graph has no nodes, edges, groups, correlations, names, weights or pending records,
// and lookups by id 0 return empty instead of failing.
TEST(GraphLog, DefaultGraphIsEmpty) {
  BeliefGraph g;
  EXPECT_EQ(g.base().node_count(), 0u);
  EXPECT_EQ(g.base().edge_count(), 0u);
  EXPECT_TRUE(g.base().competing_groups().empty());
  EXPECT_EQ(g.base().correlation_count(), 0u);
  EXPECT_EQ(g.base().node_names().size(), 0u);
  EXPECT_EQ(g.base().edge_weight_count(), 0u);
  EXPECT_TRUE(g.deltas().empty());
  EXPECT_FALSE(g.node(NodeId(0)));
  EXPECT_FALSE(g.edge(EdgeId(0)));
}

TEST(GraphLog, IdsCountPendingInsertions) {
  BeliefGraph g;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // add_node hands out the next id counting pending insertions, so the three nodes get ids 0, 1
    // and 2 before any compaction.
    EXPECT_EQ(g.add_node("N", AttrMap{{"v", gp(i, 1.0)}}), NodeId(i));
  }
  EXPECT_EQ(g.deltas().size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto n = g.node(NodeId(i));
    ASSERT_TRUE(n);
    // Nodes read while still in the log report is_pending and already expose their attributes.
    EXPECT_TRUE(n->is_pending());
    EXPECT_EQ(n->attr("v")->mean, i);
  }
  // The five edges take ids 0 to 4, so after compaction the next edge is 5 and the next node is 3;
  // ids continue across compaction.
  for (int i = 0; i < 5; ++i) g.add_edge(NodeId(0), NodeId(1), "e", 1.0, 1.0);
  g.ensure_owned();
  EXPECT_EQ(g.add_edge(NodeId(1), NodeId(2), "e", 1.0, 1.0), EdgeId(5));
  EXPECT_EQ(g.add_node("N", {}), NodeId(3));
}

// small_graph starts compacted, so every record here comes from observe_attr; the limit is 32
// pending changes, and the 33rd update compacts first and then logs itself.
TEST(GraphLog, CompactsOnlyWhenThirtyTwoChangesArePending) {
  BeliefGraph g = small_graph();
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(g.observe_attr(NodeId(1), "y", i, 1.0));
  EXPECT_EQ(g.deltas().size(), 31u);
  ASSERT_TRUE(g.observe_attr(NodeId(1), "y", 31, 1.0));
  EXPECT_EQ(g.deltas().size(), 32u);
  // This expectation is read through 32 pending records, and the check below compares it with the
  // base after those records are folded.
  double before = *g.expectation(NodeId(1), "y");
  ASSERT_TRUE(g.observe_attr(NodeId(1), "y", 32, 1.0));
  EXPECT_EQ(g.deltas().size(), 1u);
  // The folded value is the one the log showed.
  EXPECT_EQ(g.base().find_node(NodeId(1))->attr("y")->mean, before);
}

// Two pending changes to one attribute: the reader that applies the log sees the newer one, while
// the node record shows the base.
TEST(GraphLog, NewestAttributeChangeWinsBeforeAndAfterCompaction) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.set_expectation(NodeId(2), "x", 5.0));
  ASSERT_TRUE(g.set_expectation(NodeId(2), "x", 7.0));
  EXPECT_EQ(g.get_node_attr_with_deltas(NodeId(2), "x")->mean, 7.0);
  // The record shows the stored value until compaction.
  EXPECT_EQ(g.node(NodeId(2))->attr("x")->mean, 0.0);
  g.ensure_owned();
  EXPECT_TRUE(g.deltas().empty());
  EXPECT_EQ(g.node(NodeId(2))->attr("x")->mean, 7.0);
}

// The first part checks that changes made to a copy stay out of the source.
TEST(GraphLog, CopyOnWriteLeavesTheOtherGraphUnchanged) {
  BeliefGraph a = small_graph();
  // Prior y is N(1, precision 4); observing 3 with precision 4 gives mean (4*1 + 4*3) / 8 = 2, the
  // value a keeps below.
  ASSERT_TRUE(a.observe_attr(NodeId(0), "y", 3.0, 4.0));  // pending in a
  BeliefGraph b = a;
  // A plain copy shares the base and the pending log; the first write to b detaches it.
  EXPECT_TRUE(b.shares_base_with(a));
  EXPECT_EQ(*b.expectation(NodeId(0), "y"), *a.expectation(NodeId(0), "y"));

  ASSERT_TRUE(b.observe_edge(EdgeId(0), true));
  ASSERT_TRUE(b.observe_edge_chosen(EdgeId(1)));
  ASSERT_TRUE(b.set_expectation(NodeId(0), "y", 100.0));
  b.set_node_name(NodeId(1), "bob");
  EXPECT_FALSE(b.shares_base_with(a));

  // a still shows Beta(1, 1) = 0.5, concentrations [1, 1], its own pending y = 2, no name for node
  // 1 and its one record.
  EXPECT_EQ(*a.prob_mean(EdgeId(0)), 0.5);
  EXPECT_EQ(concentrations(a, CompetingGroupId(0)), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(*a.expectation(NodeId(0), "y"), 2.0);
  EXPECT_FALSE(a.node_name(NodeId(1)));
  EXPECT_EQ(a.deltas().size(), 1u);

  // b saw edge 0 present, Beta(2, 1) = 2/3, and category 0 chosen, concentrations [2, 1].
  EXPECT_EQ(*b.prob_mean(EdgeId(0)), 2.0 / 3.0);
  EXPECT_EQ(concentrations(b, CompetingGroupId(0)), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(*b.expectation(NodeId(0), "y"), 100.0);

  // And the other way round: changing the source leaves the copy alone.
  BeliefGraph c = a;
  // c was copied before a changed, so edge 3 keeps Beta(3, 1) = 0.75 there.
  ASSERT_TRUE(a.force_absent(EdgeId(3)));
  EXPECT_EQ(*c.prob_mean(EdgeId(3)), 0.75);
}

// On a compacted graph whose base nobody else shares, ensure_owned keeps the same base object
// instead of copying it.
TEST(GraphLog, EnsureOwnedOnACompactedGraphKeepsItsBase) {
  BeliefGraph g = small_graph();
  const BeliefGraphInner* before = &g.base();
  g.ensure_owned();
  EXPECT_EQ(&g.base(), before);
}

// Replacing node 0 swaps its whole attribute set (y is gone) and drops its correlations, but the
// node count stays 3 and its name survives.
TEST(GraphLog, InsertNodeReplacesAStoredNodeAndDropsItsCorrelations) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.set_attr_correlation(NodeId(0), "x", "y", 0.5));
  g.insert_node(NodeData{make_shared_str("Robot"), AttrMap{{"x", gp(9.0, 1.0)}, {"z", gp(1.0, 1.0)}},
                         NodeId(0)});
  g.ensure_owned();
  EXPECT_EQ(g.base().node_count(), 3u);
  auto n = g.node(NodeId(0));
  EXPECT_EQ(n->label(), "Robot");
  EXPECT_EQ(n->attr("x")->mean, 9.0);
  EXPECT_FALSE(n->attr("y"));
  EXPECT_FALSE(g.base().attr_correlation(NodeId(0), "x", "y"));
  EXPECT_EQ(g.node_name(NodeId(0)), "alice");
}

// A pending posterior record for edge 0 is not applied once the edge is replaced by a competing
// one, neither through the log nor at compaction.
TEST(GraphLog, PosteriorRecordsNeverTouchCompetingEdges) {
  BeliefGraph g = small_graph();
  // Replace the independent edge 0 by a competing one while a posterior
  // change of it is pending: the change must not apply.
  ASSERT_TRUE(g.observe_edge(EdgeId(0), true));
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 1), make_shared_str("knows"),
                         EdgeId(0), NodeId(0), NodeId(2)});
  EXPECT_TRUE(g.get_edge_posterior_with_deltas(EdgeId(0))->is_competing());
  g.ensure_owned();
  EXPECT_TRUE(g.edge(EdgeId(0))->posterior.is_competing());
}

// edge_mut compacts before looking up the id, even when the edge is unknown.
TEST(GraphLog, EdgeMutWritesTheBase) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.observe_edge(EdgeId(0), true));
  EXPECT_FALSE(g.edge_mut(EdgeId(99)));
  EXPECT_TRUE(g.deltas().empty());  // compacted even so
  auto e = g.edge_mut(EdgeId(0));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->edge_type(), "knows");
  // The mutable view shows the folded Beta(2, 1) from the earlier observation.
  EXPECT_EQ(e->posterior(), EdgePosterior::independent(2.0, 1.0));
  e->set_posterior(EdgePosterior::independent(4.0, 4.0));
  // set_posterior writes the base directly, so prob_mean sees 4 / (4 + 4) = 0.5 at once.
  EXPECT_EQ(*g.prob_mean(EdgeId(0)), 0.5);
}

// A pending change of attribute v is dropped when the node is replaced by one without v, both in
// the log read and at compaction.
TEST(GraphLog, RecordsForUnknownItemsAreDropped) {
  BeliefGraph g;
  g.add_node("N", AttrMap{{"v", gp(1.0, 1.0)}});
  g.ensure_owned();
  // A node replaced by one without the attribute while a change is pending.
  ASSERT_TRUE(g.set_expectation(NodeId(0), "v", 5.0));
  g.insert_node(NodeData{make_shared_str("N"), AttrMap{{"w", gp(0.0, 1.0)}}, NodeId(0)});
  EXPECT_FALSE(g.get_node_attr_with_deltas(NodeId(0), "v"));
  g.ensure_owned();
  EXPECT_FALSE(g.node(NodeId(0))->attr("v"));
  EXPECT_EQ(g.node(NodeId(0))->attr("w")->mean, 0.0);
}

// 32 pending records fill the log without compacting; each copy's next write compacts that copy
// alone.
TEST(GraphLog, CopiesOfAFullLogStayIndependent) {
  BeliefGraph g = small_graph();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(g.set_expectation(NodeId(i % 3), "x", i));
  std::vector<BeliefGraph> copies(10, g);
  for (std::size_t k = 0; k < copies.size(); ++k) {
    ASSERT_TRUE(copies[k].set_expectation(NodeId(0), "x", 1000.0 + k));
  }
  for (std::size_t k = 0; k < copies.size(); ++k) {
    EXPECT_EQ(*copies[k].expectation(NodeId(0), "x"), 1000.0 + k);
  }
  // g keeps all 32 records; the last change to node 0 was i = 30, the largest multiple of 3 below
  // 32.
  EXPECT_EQ(*g.expectation(NodeId(0), "x"), 30.0);
  EXPECT_EQ(g.deltas().size(), 32u);
}

// Attribute names taken as string_views from a pending node must still be usable after compaction
// folds that node into the base.
TEST(GraphLog, NamesTakenFromAPendingNodeSurviveCompaction) {
  BeliefGraph g;
  const std::string long_a(40, 'a'), long_b(40, 'b');
  g.add_node("N", AttrMap{{long_a, gp(0.0, 1.0)}, {long_b, gp(0.0, 1.0)}});
  for (int i = 0; i < 31; ++i) g.add_node("M", {});
  // The names below view into the pending node's record, which the
  // compaction of the next update folds into the base.
  std::vector<std::string_view> names;
  g.node(NodeId(0))->for_each_attr([&](std::string_view n, const GaussianPosterior&) { names.push_back(n); });
  // 32 pending insertions make this update compact first, leaving its own record as the only one.
  ASSERT_TRUE(g.observe_attr(NodeId(0), names[0], 2.0, 1.0));
  EXPECT_EQ(g.deltas().size(), 1u);
  // Prior precision 1 plus observed precision 1 gives 2.
  EXPECT_EQ(*g.precision(NodeId(0), long_a), 1.0 + 1.0);

  BeliefGraph h;
  h.add_node("N", AttrMap{{long_a, gp(0.0, 1.0)}, {long_b, gp(0.0, 1.0)}});
  names.clear();
  h.node(NodeId(0))->for_each_attr([&](std::string_view n, const GaussianPosterior&) { names.push_back(n); });
  // The correlation is set through views and read back with the names swapped, so the order of the
  // pair does not matter.
  ASSERT_TRUE(h.set_attr_correlation(NodeId(0), names[0], names[1], 0.5));
  EXPECT_EQ(*h.attr_correlation(NodeId(0), long_b, long_a), 0.5);
}

// debug_text prints the id type and its number.
TEST(GraphIds, DebugForm) {
  EXPECT_EQ(debug_text(NodeId(3)), "NodeId(3)");
  EXPECT_EQ(debug_text(EdgeId(12)), "EdgeId(12)");
  EXPECT_EQ(debug_text(CompetingGroupId(0)), "CompetingGroupId(0)");
}

}  // namespace
}  // namespace nivorel::engine::graph::testing

namespace nivorel::engine::graph::testing {
namespace {

// Each thread copies the shared graph and changes only its copies; the shared graph must keep its
// state.
TEST(GraphLog, CopiesChangeIndependentlyOnSeveralThreads) {
  BeliefGraph shared = small_graph();
  ASSERT_TRUE(shared.observe_edge(EdgeId(0), true));
  std::vector<std::thread> threads;
  std::vector<double> seen(8, 0.0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Only the copy reads the shared graph, and every later write goes to mine or snapshot.
      BeliefGraph mine = shared;  // copying reads the shared graph only
      for (int i = 0; i < 100; ++i) {
        (void)mine.set_expectation(NodeId(1), "x", t * 1000 + i);
        (void)mine.observe_edge_chosen(EdgeId(2));
        // Changes to snapshot are dropped at the end of each round and never reach mine.
        BeliefGraph snapshot = mine;  // shares mine's base until either changes
        (void)snapshot.observe_edge(EdgeId(0), false);
      }
      // Last x is t*1000 + 99, and 100 choices of edge 2 raise category 1 from 1 to 101.
      seen[t] = *mine.expectation(NodeId(1), "x") + concentrations(mine, CompetingGroupId(0))[1];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t], t * 1000 + 99 + 101.0);
  // shared keeps x = 0, concentrations [1, 1] and its own pending edge 0 observation, Beta(2, 1) =
  // 2/3.
  EXPECT_EQ(*shared.expectation(NodeId(1), "x"), 0.0);
  EXPECT_EQ(concentrations(shared, CompetingGroupId(0)), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(*shared.prob_mean(EdgeId(0)), 2.0 / 3.0);
}

// The gate the fast roads ask: compacted() while nothing is pending,
// owned() while nothing is pending and no other graph shares the base.
TEST(GraphLog, GateViewsFollowTheLogAndTheSharing) {
  struct Row {
    const char* what;
    bool pending;
    bool shared;
  };
  const Row rows[] = {
      {"compacted, alone", false, false},
      {"compacted, shared", false, true},
      {"pending, alone", true, false},
      {"pending, shared", true, true},
  };
  for (const Row& r : rows) {
    BeliefGraph g = small_graph();
    // Compacting first makes the base owned, so pending and shared state come only from the row.
    g.ensure_owned();
    if (r.pending) {
      ASSERT_TRUE(g.set_expectation(NodeId(1), "x", 2.0));
    }
    std::optional<BeliefGraph> other;
    // Holding a copy makes the base shared, so g is no longer owned.
    if (r.shared) other = g;
    EXPECT_EQ(g.compacted(), !r.pending) << r.what;
    EXPECT_EQ(g.owned(), !r.pending && !r.shared) << r.what;
    // owned_attrs gives a value exactly when owned() holds.
    EXPECT_EQ(g.owned_attrs().has_value(), g.owned()) << r.what;
    other.reset();
    // Releasing the copy restores ownership, but only if nothing is pending.
    EXPECT_EQ(g.owned(), !r.pending) << r.what << ", the other copy gone";
    g.ensure_owned();
    EXPECT_TRUE(g.compacted() && g.owned()) << r.what << ", after ensure_owned";
  }
}

}  // namespace
}  // namespace nivorel::engine::graph::testing
