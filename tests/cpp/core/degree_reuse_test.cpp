// Degree counts kept while graphs change between questions (a flow run's,
// across its rule passes): after recheck(), counts built for one graph
// value serve another only when its edges are the same. Each row changes
// the graph in one way and says whether the counts may be reused; every
// answer must be the graph's own walk (BeliefGraph::degree_outgoing).
// The rows that matter are those where reuse would be wrong although the
// graph value looks the same: a base changed where it lies (same address,
// empty log), competing groups changed in place, edges pruned in place.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/flow_exec/run_flow.hpp"
#include "core/engine/graph/degree_counts.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"
#include "graph_fixture.hpp"
#include "rule_graph_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph::testing {
namespace {

constexpr double kThresholds[] = {0.5, 0.0, 0.3, 2.0 / 3.0};

// small_graph with two more independent edges: 2 -> 0 (0.25), 2 -> 1 (0.75).
BeliefGraph reuse_graph() {
  BeliefGraph g = small_graph();
  g.add_edge(NodeId(2), NodeId(0), "knows", 1.0, 3.0);
  g.add_edge(NodeId(2), NodeId(1), "knows", 3.0, 1.0);
  g.ensure_owned();
  return g;
}

// Asks every node (and one beyond) for every threshold, the first one
// first: the counts, then the rows.
void expect_walk(DegreeCounts& counts, const BeliefGraph& g, const std::string& what) {
  for (double t : kThresholds) {
    for (std::uint32_t n = 0; n < 5; ++n) {
      auto d = counts.degree_outgoing(g, NodeId(n), t);
      ASSERT_TRUE(d.has_value()) << what;
      EXPECT_EQ(*d, g.degree_outgoing(NodeId(n), t)) << what << " node " << n << " min_prob " << t;
    }
  }
}

TEST(DegreeReuse, CountsServeAnotherGraphOnlyWithTheSameEdges) {
  struct Row {
    const char* what;
    // Gives the graph asked second, from the first (which it may change).
    std::function<BeliefGraph(BeliefGraph&)> next;
    bool reused;
  };
  const Row rows[] = {
      {"the same graph value", [](BeliefGraph& g) { return g; }, true},
      {"an attribute change pending", [](BeliefGraph& g) {
         EXPECT_TRUE(g.soft_update(NodeId(1), "x", 5.0, 1.0, 1.0).has_value());
         return g;
       }, true},
      {"an attribute written through the owned pointers", [](BeliefGraph& g) {
         const BeliefGraph::AttrRef x = g.attr_ref("x");
         GaussianPosterior* p = g.owned_attr(0, x);
         EXPECT_NE(p, nullptr);
         if (p != nullptr) p->mean = 7.0;
         return std::move(g);
       }, true},
      {"an edge belief pending", [](BeliefGraph& g) {
         EXPECT_TRUE(g.observe_edge(EdgeId(4), false).has_value());
         return g;
       }, false},
      {"an edge inserted, pending", [](BeliefGraph& g) {
         g.add_edge(NodeId(1), NodeId(0), "knows", 9.0, 1.0);
         return g;
       }, false},
      // The base changes where it lies and the log is empty again: only
      // the stamp tells.
      {"an edge belief folded into the base in place", [](BeliefGraph& g) {
         const BeliefGraphInner* before = &g.base();
         EXPECT_TRUE(g.observe_edge(EdgeId(5), false).has_value());
         g.ensure_owned();
         EXPECT_EQ(&g.base(), before);
         return std::move(g);
       }, false},
      {"an edge observed in place", [](BeliefGraph& g) {
         EXPECT_TRUE(g.observe_edge_in_place(EdgeId(0), false).has_value());
         return std::move(g);
       }, false},
      {"a competing choice observed", [](BeliefGraph& g) {
         EXPECT_TRUE(g.observe_edge_chosen(EdgeId(1)).has_value());
         return std::move(g);
       }, false},
      {"edges pruned in place", [](BeliefGraph& g) {
         const EdgeId keep[] = {EdgeId(0), EdgeId(3), EdgeId(5)};
         EXPECT_TRUE(g.keep_only_edges(keep).has_value());
         return std::move(g);
       }, false},
      {"a graph built anew with other beliefs", [](BeliefGraph& g) {
         g = BeliefGraph();
         BeliefGraph other = reuse_graph();
         EXPECT_TRUE(other.observe_edge(EdgeId(4), true).has_value());
         other.ensure_owned();
         return other;
       }, false},
  };
  for (const Row& row : rows) {
    BeliefGraph g = reuse_graph();
    DegreeCounts counts;
    expect_walk(counts, g, std::string(row.what) + ", first");
    BeliefGraph next = row.next(g);
    counts.recheck();
    util::road_counts::reset();
    expect_walk(counts, next, std::string(row.what) + ", second");
    EXPECT_EQ(util::road_counts::taken("degree.reused") != 0, row.reused) << row.what;
    EXPECT_EQ(util::road_counts::taken("degree.counts") != 0, !row.reused) << row.what;
  }
}

// A copy of a base, and a base many threads read, each take a stamp of
// their own or share the one that was set.
TEST(DegreeReuse, StampsOfCopiesAndSharedBases) {
  BeliefGraph g = reuse_graph();
  const std::uint64_t first = g.base().edges_stamp();
  EXPECT_EQ(g.base().edges_stamp(), first);
  BeliefGraph copy = g;  // shares the base
  EXPECT_EQ(copy.base().edges_stamp(), first);
  EXPECT_TRUE(copy.observe_edge(EdgeId(0), true).has_value());
  copy.ensure_owned();  // copies the shared base, then folds
  EXPECT_NE(copy.base().edges_stamp(), first);
  EXPECT_EQ(g.base().edges_stamp(), first);
}

// Threads that ask about one base at once, each with counts of its own,
// as concurrent runs over one shared graph do: they agree on its stamp
// and on every degree.
TEST(DegreeReuse, ThreadsAskingOneSharedBase) {
  const BeliefGraph g = reuse_graph();
  constexpr std::size_t kThreads = 6;
  std::vector<std::uint64_t> stamps(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&g, &stamps, i] {
      const BeliefGraph mine = g;  // shares the base
      DegreeCounts counts;
      for (int round = 0; round < 20; ++round) {
        counts.recheck();
        for (std::uint32_t n = 0; n < 4; ++n) {
          auto d = counts.degree_outgoing(mine, NodeId(n), 0.5);
          EXPECT_TRUE(d.has_value() && *d == mine.degree_outgoing(NodeId(n), 0.5));
        }
      }
      stamps[i] = mine.base().edges_stamp();
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::uint64_t s : stamps) EXPECT_EQ(s, stamps[0]);
}

}  // namespace
}  // namespace nivorel::engine::graph::testing

namespace nivorel::engine::rule_exec::testing {
namespace {

// Passes that share one DegreeCounts, as a flow run's rule steps do, give
// what passes with counts of their own give; the counts are taken up again
// after a pass that changes only attributes in place, and built again
// after one that changes edges.
TEST(DegreeReuse, RulePassesSharingCountsAgreeWithPassesOfTheirOwn) {
  const ast::RuleDef by_degree = compile_rule(
      "rule d on M { (a:P)-[e:R]->(b:P) where degree(a, min_prob = 0.5) >= 2 and credible(e, p = 0.5) > 0 "
      "=> { non_bayesian_nudge b.x to E[b.x] + 1 } }");
  const ast::RuleDef nudge = compile_rule(
      "rule n on M { for (v: P) where E[v.x] < 100 => { non_bayesian_nudge v.x to E[v.x] * 2 } }");
  const ast::RuleDef drop = compile_rule(
      "rule x on M { (a:P)-[e:R]->(b:P) where E[b.x] > 1 => { delete e } }");
  struct Step {
    const ast::RuleDef* rule;
    std::optional<bool> reused;  // for a degree pass: whether the counts serve again
  };
  // The passes that change nodes write their beliefs where they lie; the
  // one that deletes edges changes their beliefs (whether its pass folds
  // them is the pass's affair: either way the counts are built again).
  const Step steps[] = {{&by_degree, false}, {&nudge, {}},       {&by_degree, true}, {&by_degree, true},
                        {&drop, {}},         {&by_degree, false}, {&nudge, {}},      {&by_degree, {}}};
  auto graph = [] {
    return make_graph({"P", "P", "P", "P", "P"}, {{0, 1, "R", 3, 1},
                                                  {0, 2, "R", 3, 1},
                                                  {0, 3, "R", 1, 3},
                                                  {1, 2, "R", 3, 1},
                                                  {1, 3, "R", 3, 1},
                                                  {2, 4, "R", 1, 1},
                                                  {3, 4, "R", 3, 1}});
  };
  // Two graphs of their own: a shared base would be copied by the first
  // pass that changes it, and the copy would count afresh.
  BeliefGraph shared_run = graph();
  BeliefGraph own_run = graph();
  graph::DegreeCounts degrees;
  for (const Step& step : steps) {
    const std::string what = step.rule->name + " at " + std::to_string(&step - steps);
    util::road_counts::reset();
    auto shared = run_rule_with_globals_audit(std::move(shared_run), *step.rule, {}, &degrees);
    if (step.reused) {
      EXPECT_EQ(util::road_counts::taken("degree.reused") != 0, *step.reused) << what;
      EXPECT_EQ(util::road_counts::taken("degree.counts") != 0, !*step.reused) << what;
    }
    auto own = run_rule_with_globals_audit(std::move(own_run), *step.rule, {});
    ASSERT_TRUE(shared.has_value()) << what;
    ASSERT_TRUE(own.has_value()) << what;
    EXPECT_EQ(shared->audit.matches, own->audit.matches) << what;
    for (std::uint32_t n = 0; n < 5; ++n) {
      EXPECT_EQ(shared->graph.expectation(NodeId(n), "x").value(), own->graph.expectation(NodeId(n), "x").value())
          << what << " node " << n;
    }
    for (std::uint32_t e = 0; e < 7; ++e) {
      EXPECT_EQ(shared->graph.get_edge_posterior_with_deltas(EdgeId(e)),
                own->graph.get_edge_posterior_with_deltas(EdgeId(e)))
          << what << " edge " << e;
    }
    shared_run = std::move(shared->graph);
    own_run = std::move(own->graph);
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec::testing

namespace nivorel::engine::flow_exec::testing {
namespace {

// A flow run's rule steps share its counts. The graph of each flow is
// taken by its pipeline, so the first pass counts on a base that no copy
// replaces: only the stamp and the log tell that the edges changed. The
// second `deg` must see a's edges gone (deleted by a rule, or pruned in
// place): counts reused by mistake would match a's two edges again.
TEST(DegreeReuse, AFlowRunCountsAgainAfterItsStepsChangeEdges) {
  const std::string source = kModel + R"(
rule deg on M { (a:P)-[e:K]->(b:P) where degree(a, min_prob = 0.5) >= 2 => { non_bayesian_nudge b.x to E[b.x] + 1 } }
rule drop on M { (a:P)-[e:K]->(b:P) where E[b.x] > 0.5 and prob(e) > 0.5 => { delete e } }
flow Same on M { graph g = from_evidence ev  graph h = g |> apply_ruleset { deg, deg }  export h as "h" }
flow Deleted on M { graph g = from_evidence ev  graph h = g |> apply_ruleset { deg, drop, deg }  export h as "h" }
flow Pruned on M {
  graph g = from_evidence ev
  graph h = g |> apply_rule deg |> prune_edges K where prob(edge) > 0.5 |> apply_rule deg
  export h as "h"
}
)";
  auto program = compile(source);
  struct Row {
    const char* flow;
    std::vector<std::size_t> matches;  // of each rule application, in order
    bool reused;
  };
  const Row rows[] = {
      {"Same", {2, 2}, true},
      {"Deleted", {2, 2, 0}, false},
      {"Pruned", {2, 0}, false},
  };
  for (const Row& row : rows) {
    util::road_counts::reset();
    auto run = run_flow(*program, row.flow);
    ASSERT_TRUE(run.has_value()) << row.flow << ": " << run.error().message;
    std::vector<std::size_t> matches;
    for (const auto& a : run->intervention_audit) matches.push_back(a.audit.matches);
    EXPECT_EQ(matches, row.matches) << row.flow;
    EXPECT_EQ(util::road_counts::taken("degree.reused") != 0, row.reused) << row.flow;
  }
}

}  // namespace
}  // namespace nivorel::engine::flow_exec::testing
