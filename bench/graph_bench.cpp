// Belief graph benchmark: builds a graph of 10^6 nodes and 10^6 edges (half
// independent, half in competing groups of four), applies 10^6 updates, takes
// 1000 copies and runs the queries over everything. Prints time per
// operation and the heap bytes held per node and per edge.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "heap_counter.hpp"
#include "support/graph_records.hpp"

namespace {

using namespace nivorel::engine::graph;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kNodes = 1'000'000;
constexpr std::uint32_t kEdges = 1'000'000;
constexpr std::uint32_t kGroupSize = 4;
// Competing edges are added after all independent ones, so every edge id >= kEdges -
// kCompetingEdges belongs to a group. The update loop depends on this.
constexpr std::uint32_t kCompetingEdges = kEdges / 2;
constexpr std::uint32_t kUpdates = 1'000'000;
constexpr int kCopies = 1000;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* what, double secs, double ops) {
  std::printf("  %-44s %10.1f ns/op  (%.0f ops, %.3f s)\n", what, secs / ops * 1e9, ops, secs);
}

// An empty asm that takes the value's address and clobbers memory, so the compiler has to assume
// the value is read and cannot remove the query that produced it.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace

int main() {
  std::mt19937_64 rng(12345);
  auto node_of = [&](std::uint32_t n) { return NodeId(static_cast<std::uint32_t>(rng() % n)); };

  std::printf("belief graph benchmark: %u nodes (2 attributes each, named), %u edges (%u independent, "
              "%u competing in groups of %u), 10%% of independent edges with a weight belief\n",
              kNodes, kEdges, kEdges - kCompetingEdges, kCompetingEdges, kGroupSize);

  // Heap baseline taken from the replaced global new/delete. The differences that follow give heap
  // bytes per node and per edge.
  long long heap0 = g_live.load();
  BeliefGraph g;

  // ---- build: nodes ----
  auto t0 = Clock::now();
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    NodeId id = g.add_node("Person", AttrMap{{"x", {0.0, 0.01}}, {"y", {1.0, 1.0}}});
    char buf[16];
    // "p" plus a 32-bit number is at most 11 characters, so the 16-byte buffer is never truncated.
    int len = std::snprintf(buf, sizeof buf, "p%u", i);
    g.set_node_name(id, std::string_view(buf, static_cast<std::size_t>(len)));
  }
  // Compacts pending changes into the base before the node-build time and heap size are read.
  g.ensure_owned();
  double t_nodes = seconds_since(t0);
  long long heap_nodes = g_live.load();

  // ---- build: edges ----
  t0 = Clock::now();
  std::uint32_t independent = kEdges - kCompetingEdges;
  for (std::uint32_t i = 0; i < independent; ++i) {
    EdgeId e = g.add_edge(node_of(kNodes), node_of(kNodes), "knows", 1.0, 1.0);
    if (i % 10 == 0) (void)g.set_edge_weight_prior(e, 0.0, 0.01);
  }
  std::uint32_t groups = kCompetingEdges / kGroupSize;
  SharedStr prefers = make_shared_str("prefers");
  for (std::uint32_t gi = 0; gi < groups; ++gi) {
    NodeId src = node_of(kNodes);
    std::vector<NodeId> cats;
    // The four categories are the node ids that follow src, wrapping at kNodes. For src 999998
    // they are 999999, 0, 1, 2, and sorting gives 0, 1, 2, 999999.
    for (std::uint32_t k = 0; k < kGroupSize; ++k) cats.push_back(NodeId((src.value + 1 + k) % kNodes));
    std::sort(cats.begin(), cats.end());
    std::vector<double> conc(kGroupSize, 0.25);
    auto group = CompetingEdgeGroup::make(CompetingGroupId(gi), src, "prefers", cats,
                                          *DirichletPosterior::make(conc));
    g.competing_groups_mut().insert_or_assign(std::move(*group));
    for (std::uint32_t k = 0; k < kGroupSize; ++k) {
      // Compacting before each insert means base().edge_count() counts every edge so far, and that
      // count is used as the new edge's id.
      g.ensure_owned();
      EdgeId id(static_cast<std::uint32_t>(g.base().edge_count()));
      g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(gi), k),
                             prefers, id, src, cats[k]});
    }
  }
  g.ensure_owned();
  double t_edges = seconds_since(t0);
  long long heap_edges = g_live.load();

  std::printf("\nbuild\n");
  report("add_node + set_node_name", t_nodes, kNodes);
  report("add_edge / group + insert_edge", t_edges, kEdges);
  std::printf("\nmemory held by the graph (heap bytes, after build)\n");
  std::printf("  per node (2 attributes + name):  %.1f bytes  (target 64 + 2*24 = 112)\n",
              double(heap_nodes - heap0) / kNodes);
  std::printf("  per edge (incl. groups, weights): %.1f bytes  (target 64)\n",
              double(heap_edges - heap_nodes) / kEdges);
  std::printf("  peak heap during build: %.1f MB\n", double(g_peak.load()) / 1e6);

  // ---- updates ----
  std::printf("\nupdates (%u, mixed; logged ones compact every 32)\n", kUpdates);
  std::vector<NodeId> upd_nodes(kUpdates);
  std::vector<EdgeId> upd_edges(kUpdates);
  for (auto& n : upd_nodes) n = node_of(kNodes);
  for (auto& e : upd_edges) e = EdgeId(static_cast<std::uint32_t>(rng() % kEdges));
  t0 = Clock::now();
  std::size_t failures = 0;
  for (std::uint32_t i = 0; i < kUpdates; ++i) {
    NodeId n = upd_nodes[i];
    EdgeId e = upd_edges[i];
    bool competing = e.value >= independent;
    nivorel::engine::errors::ExecResult<void> r;
    // Cycles through six kinds of update. On edges 3..5 a competing edge gets the
    // chosen/forced/unchosen form and an independent edge gets observe/suppress/delete. A refused
    // update is counted and the loop goes on.
    switch (i % 6) {
      case 0: r = g.observe_attr(n, "x", 1.0, 2.0); break;
      case 1: r = g.soft_update(n, "y", 0.5, 1.0, 1.0); break;
      case 2: r = g.non_bayesian_nudge(n, "x", 0.1, VarianceChange::increase()); break;
      case 3: r = competing ? g.observe_edge_chosen(e) : g.observe_edge(e, true); break;
      case 4: r = competing ? g.observe_edge_forced_choice(e) : g.suppress_edge(e, std::nullopt); break;
      default: r = competing ? g.observe_edge_unchosen(e) : g.delete_edge(e, "low"); break;
    }
    failures += r ? 0 : 1;
  }
  double t_upd = seconds_since(t0);
  report("update (all kinds)", t_upd, kUpdates);
  std::printf("  (%zu refused: unchosen on groups of 4, as expected)\n", failures);

  t0 = Clock::now();
  // The same update over random node ids, then over ids in order, shows how the access pattern
  // alone changes the cost.
  for (std::uint32_t i = 0; i < kUpdates; ++i) (void)g.observe_attr(upd_nodes[i], "x", 1.0, 2.0);
  report("observe_attr (random nodes)", seconds_since(t0), kUpdates);
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < kUpdates; ++i) (void)g.observe_attr(NodeId(i), "x", 1.0, 2.0);
  report("observe_attr (nodes in id order)", seconds_since(t0), kUpdates);
  t0 = Clock::now();
  // i % independent keeps every id among the independent edges, and the observed value alternates
  // between true and false.
  for (std::uint32_t i = 0; i < kUpdates; ++i) (void)g.observe_edge(EdgeId(i % independent), i % 2 == 0);
  report("observe_edge (edges in id order)", seconds_since(t0), kUpdates);

  // ---- copies ----
  std::printf("\ncopies (%d)\n", kCopies);
  g.ensure_owned();
  for (int i = 0; i < 31; ++i) (void)g.set_expectation(NodeId(static_cast<std::uint32_t>(i)), "x", i);
  (void)g.set_expectation(NodeId(40), "y", 1.0);  // 32 pending changes: the most a copy carries
  std::vector<BeliefGraph> copies;
  copies.reserve(kCopies);
  // Best and median of 21 rounds of 1000 copies (the machine is shared).
  auto time_copies = [&](const char* what) {
    std::vector<double> rounds;
    long long heap_per_copy = 0;
    for (int r = 0; r < 21; ++r) {
      copies.clear();
      long long h0 = g_live.load();
      auto c0 = Clock::now();
      for (int i = 0; i < kCopies; ++i) copies.push_back(g);
      rounds.push_back(seconds_since(c0) / kCopies * 1e9);
      heap_per_copy = (g_live.load() - h0) / kCopies;
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("  %-44s best %6.1f ns, median %6.1f ns per copy; heap %lld bytes per copy\n", what,
                rounds.front(), rounds[rounds.size() / 2], heap_per_copy);
  };
  time_copies("copy with 32 pending changes");
  // After compacting, one set_expectation leaves exactly one pending change for the next round of
  // copies.
  g.ensure_owned();
  (void)g.set_expectation(NodeId(1), "x", 1.0);
  time_copies("copy with 1 pending change");
  g.ensure_owned();
  time_copies("copy of a compacted graph");
  std::printf("  (a graph value is %zu bytes; up to 4 changes inline)\n", sizeof(BeliefGraph));

  // A single timed operation: the first write to copies[0], which until then shares the original's
  // base.
  t0 = Clock::now();
  (void)copies[0].set_expectation(NodeId(2), "x", 3.0);
  report("first change of a copy (copies the base)", seconds_since(t0), 1);
  copies.clear();

  // ---- queries ----
  std::printf("\nqueries\n");
  double sum = 0.0;
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    sum += *g.expectation(NodeId(i), "x");
    sum += *g.variance(NodeId(i), "y");
  }
  report("expectation + variance (per call)", seconds_since(t0), 2.0 * kNodes);
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < kNodes; ++i) sum += *g.attr_covariance(NodeId(i), "x", "y");
  report("attr_covariance", seconds_since(t0), kNodes);
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < kEdges; ++i) sum += *g.prob_mean(EdgeId(i));
  report("prob_mean (all edges)", seconds_since(t0), kEdges);
  t0 = Clock::now();
  std::size_t winners = 0;
  for (const CompetingEdgeGroup& grp : g.base().competing_groups()) {
    winners += g.winner(grp.source_node, "prefers", 0.01).has_value() ? 1 : 0;
  }
  report("winner (every group)", seconds_since(t0), groups);
  t0 = Clock::now();
  for (const CompetingEdgeGroup& grp : g.base().competing_groups()) sum += grp.posterior.entropy();
  report("entropy (every group)", seconds_since(t0), groups);
  t0 = Clock::now();
  // Groups exist only for "prefers", so every lookup here asks for the "knows" label, which has no
  // group.
  for (std::uint32_t i = 0; i < kNodes; ++i) keep(g.get_competing_group(NodeId(i), "knows"));
  report("get_competing_group (every node)", seconds_since(t0), kNodes);
  t0 = Clock::now();
  std::size_t deg = 0;
  // Only 100 nodes are used, since each call walks all edges.
  for (std::uint32_t i = 0; i < 100; ++i) deg += g.degree_outgoing(NodeId(i), 0.5);
  report("degree_outgoing (walks all edges)", seconds_since(t0), 100);
  // Whole-graph operations, timed per edge of the graph (the previous
  // result is dropped before each timing).
  std::printf("\nwhole-graph operations (per edge of the graph, target 100 ns)\n");
  t0 = Clock::now();
  for (std::uint32_t i = 0; i < kNodes; ++i) keep(g.node_name(NodeId(i)));
  report("node_name (per node)", seconds_since(t0), kNodes);

  std::vector<EdgeId> keep_ids;
  // Even edge ids only, so each rebuild keeps 500000 of the 10^6 edges.
  for (std::uint32_t i = 0; i < kEdges; i += 2) keep_ids.push_back(EdgeId(i));
  t0 = Clock::now();
  std::vector<NodeData> nodes = testing::node_list(g);
  // Reported per edge of the graph to match the heading, although the work is one record per node.
  report("node_list (records of all nodes)", seconds_since(t0), kEdges);
  nivorel::engine::errors::ExecResult<BeliefGraph> rebuilt = BeliefGraph();
  for (int r = 0; r < 3; ++r) {
    rebuilt = BeliefGraph();
    t0 = Clock::now();
    rebuilt = testing::rebuild_from_records(g, nodes, keep_ids);
    report("rebuild_with_edges (records, half the edges)", seconds_since(t0), kEdges);
  }
  nodes.clear();
  std::vector<NodeView> views = g.base_nodes();
  for (int r = 0; r < 3; ++r) {
    rebuilt = BeliefGraph();
    t0 = Clock::now();
    rebuilt = BeliefGraph::rebuild_with_edges(g, views, keep_ids);
    report("rebuild_with_edges (base views, half the edges)", seconds_since(t0), kEdges);
  }

  rusage ru{};
  // ru_maxrss is divided by 1024 to turn kilobytes into the printed megabyte figure.
  getrusage(RUSAGE_SELF, &ru);
  std::printf("\nprocess peak RSS %.1f MB; checksum %.3f, %zu winners, %zu degree, %zu rebuilt edges\n",
              double(ru.ru_maxrss) / 1024.0, sum, winners, deg, rebuilt ? rebuilt->base().edge_count() : 0);
  return 0;
}
