// Whole-graph operations against plain references: rebuilding with all of a
// base's nodes (copied whole) must equal rebuilding node by node, and the
// adjacency lists must equal a walk over the edges, on random graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../common/roads.hpp"
#include "core/engine/graph/edge_sieve.hpp"
#include "graph_fixture.hpp"
#include "support/graph_adjacency.hpp"
#include "support/graph_records.hpp"

namespace nivorel::engine::graph::testing {
namespace {

using testing_support::expect_roads;
using testing_support::Roads;

// Random graph: nodes with ids from `id_step` apart (1 = dense), named ones
// and correlated ones, independent and competing edges of three types with
// shuffled ids, weights, and `pending` changes left in the log.
BeliefGraph random_graph(std::uint64_t seed, std::uint32_t id_step, bool pending) {
  std::mt19937_64 rng(seed);
  BeliefGraph g;
  const std::uint32_t n = 5 + static_cast<std::uint32_t>(rng() % 40);
  for (std::uint32_t i = 0; i < n; ++i) {
    g.insert_node(NodeData{make_shared_str(i % 3 ? "A" : "B"),
                           AttrMap{{"x", gp(double(i), 1.0)}, {"y", gp(1.0, 2.0)}},
                           NodeId(i * id_step)});
  }
  g.ensure_owned();
  for (std::uint32_t i = 0; i < n; i += 2) g.set_node_name(NodeId(i * id_step), "n" + std::to_string(i));
  for (std::uint32_t i = 1; i < n; i += 5) {
    EXPECT_TRUE(g.set_attr_correlation(NodeId(i * id_step), "x", "y", 0.5).has_value());
  }
  const char* types[] = {"t", "u", "v"};
  const std::uint32_t m = static_cast<std::uint32_t>(rng() % 120);
  std::vector<std::uint32_t> ids(m);
  for (std::uint32_t i = 0; i < m; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::uint32_t groups = 0;
  for (std::uint32_t k = 0; k < m; ++k) {
    NodeId src(static_cast<std::uint32_t>(rng() % n) * id_step);
    NodeId dst(static_cast<std::uint32_t>(rng() % n) * id_step);
    const char* type = types[rng() % 3];
    EdgePosterior post = EdgePosterior::independent(1.0 + double(rng() % 5), 2.0);
    if (rng() % 5 == 0) {
      auto dir = DirichletPosterior::make(std::vector<double>{1.0, 2.0});
      auto group = CompetingEdgeGroup::make(CompetingGroupId(groups), src, type, {dst, src},
                                            std::move(*dir));
      g.competing_groups_mut().insert_or_assign(std::move(*group));
      post = EdgePosterior::competing(CompetingGroupId(groups++), 0);
    }
    g.insert_edge(EdgeData{post, make_shared_str(type), EdgeId(ids[k]), src, dst});
    if (rng() % 4 == 0) {
      g.ensure_owned();
      EXPECT_TRUE(g.set_edge_weight_prior(EdgeId(ids[k]), 1.0, 2.0).has_value());
    }
  }
  g.ensure_owned();
  if (pending && m > 0) {
    g.add_edge(NodeId(0), NodeId(id_step), "t", 3.0, 1.0);
    EXPECT_TRUE(g.observe_edge(EdgeId(ids[0]), true).has_value() ||
                g.base().find_edge(EdgeId(ids[0]))->posterior.is_competing());
  }
  return g;
}

// A name and a group of node ids that are not in the graph: what belongs to
// no base node is dropped when a graph is rebuilt.
void add_ghosts(BeliefGraph& g) {
  g.set_node_name(NodeId(4'000'000), "ghost");
  auto dir = DirichletPosterior::make(std::vector<double>{1.0});
  auto group = CompetingEdgeGroup::make(CompetingGroupId(900), NodeId(4'000'001), "t", {NodeId(0)},
                                        std::move(*dir));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
}

// Everything a graph shows, in a fixed order.
std::string describe(const BeliefGraph& g) {
  std::string out;
  const BeliefGraphInner& b = g.base();
  std::vector<NodeId> node_ids;
  for (std::size_t i = 0; i < b.node_count(); ++i) node_ids.push_back(b.node_at(i).id());
  std::sort(node_ids.begin(), node_ids.end());
  for (NodeId id : node_ids) {
    auto v = *g.node(id);
    out += "node " + std::to_string(id.value) + " " + std::string(v.label());
    v.for_each_attr([&](std::string_view name, const GaussianPosterior& p) {
      out += " " + std::string(name) + "=" + std::to_string(p.mean) + "/" + std::to_string(p.precision);
    });
    if (auto name = g.node_name(id)) out += " name=" + std::string(*name);
    if (auto rho = b.attr_correlation(id, "x", "y")) out += " rho=" + std::to_string(*rho);
    out += "\n";
  }
  out += "correlations " + std::to_string(b.correlation_count()) + "\n";
  for (std::size_t pos = 0; pos < b.edge_count(); ++pos) {
    EdgeView e = b.edge_at(pos);
    out += "edge " + std::to_string(e.id.value) + " " + std::to_string(e.src.value) + "->" +
           std::to_string(e.dst.value) + " " + std::string(e.edge_type());
    if (const auto* ind = e.posterior.as_independent()) {
      out += " beta " + std::to_string(ind->alpha) + "," + std::to_string(ind->beta);
    } else {
      out += " group " + std::to_string(e.posterior.as_competing()->group.value);
    }
    if (auto w = g.edge_weight_posterior(e.id)) out += " w=" + std::to_string(w->mean);
    for (const char* t : {"t", "u", "v"}) {
      if (const CompetingEdgeGroup* grp = g.get_competing_group(e.src, t)) {
        out += std::string(" g[") + t + "]=" + std::to_string(grp->id.value);
      }
    }
    out += "\n";
  }
  for (const CompetingEdgeGroup& grp : b.competing_groups()) {
    out += "group " + std::to_string(grp.id.value) + " src " +
           std::to_string(grp.source_node.value) + " " + *grp.edge_type + "\n";
  }
  return out;
}

// Views of all of a base's nodes in base order are copied whole; any other
// list of nodes is placed node by node.
TEST(Rebuild, AllNodesAtOnceEqualsNodeByNode) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    BeliefGraph g = random_graph(seed, seed % 3 == 0 ? 1000 : 1, seed % 2 == 0);
    if (seed % 4 == 1) add_ghosts(g);
    std::vector<EdgeId> keep;
    for (std::size_t pos = 0; pos < g.base().edge_count(); ++pos) {
      if (pos % 3 != 1) keep.push_back(g.base().edge_at(pos).id);
    }
    for (const GraphDelta& d : g.deltas()) {
      if (const auto* ins = d.get_if<GraphDelta::EdgeInsert>()) keep.push_back(ins->id);
    }
    const Roads whole_road{{"rebuild.whole"}, {"rebuild.node-by-node"}};
    const Roads node_by_node{{"rebuild.node-by-node"}, {"rebuild.whole"}};
    std::vector<NodeView> views = g.base_nodes();
    util::road_counts::reset();
    auto whole = BeliefGraph::rebuild_with_edges(g, views, keep);
    expect_roads(whole_road);
    std::reverse(views.begin(), views.end());  // not base order: node by node
    util::road_counts::reset();
    auto by_node = BeliefGraph::rebuild_with_edges(g, views, keep);
    expect_roads(node_by_node);
    std::vector<NodeData> records = node_list(g);
    util::road_counts::reset();
    auto by_record = rebuild_from_records(g, records, keep);
    expect_roads(node_by_node);
    ASSERT_TRUE(whole && by_node && by_record);
    EXPECT_EQ(describe(*whole), describe(*by_node));
    EXPECT_EQ(describe(*whole), describe(*by_record));
    EXPECT_FALSE(whole->node_name(NodeId(4'000'000)));
  }
}

// Keeping some edges of a graph in its own base gives what rebuilding the
// folded graph with all its nodes gives, whether the kept edges keep their
// stored order or not, and leaves a graph sharing the base alone. Kept in
// stored order, the records move down in place, and the first-edge index
// keeps its entries (moved) unless an edge of a type it covers goes.
TEST(Rebuild, KeepingEdgesInPlaceEqualsARebuild) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    BeliefGraph g = random_graph(seed, seed % 3 == 0 ? 1000 : 1, seed % 2 == 0);
    if (seed % 4 == 1) add_ghosts(g);
    BeliefGraph folded = g;
    folded.ensure_owned();
    std::vector<EdgeId> keep;
    for (std::size_t pos = 0; pos < folded.base().edge_count(); ++pos) {
      if (pos % 3 != 1 || seed % 5 == 0) keep.push_back(folded.base().edge_at(pos).id);
    }
    if (seed % 7 == 0) keep.clear();
    std::ranges::sort(keep);
    const std::vector<NodeView> views = folded.base_nodes();
    auto rebuilt = BeliefGraph::rebuild_with_edges(folded, views, keep);
    ASSERT_TRUE(rebuilt);

    const std::string before = describe(g);
    BeliefGraph sharer = g;
    BeliefGraph shared = g;
    ASSERT_TRUE(shared.keep_only_edges(keep));
    EXPECT_EQ(describe(shared), describe(*rebuilt));
    EXPECT_EQ(describe(sharer), before);

    BeliefGraph owned = std::move(sharer);
    g = BeliefGraph();
    owned.ensure_owned();
    const BeliefGraphInner* base = &owned.base();
    ASSERT_TRUE(owned.keep_only_edges(keep));
    EXPECT_EQ(&owned.base(), base);
    EXPECT_EQ(describe(owned), describe(*rebuilt));
    EXPECT_FALSE(owned.node_name(NodeId(4'000'000)));

    // Stored in id order (as graphs built from evidence are), the kept
    // edges move down within the base's own edge array.
    std::vector<EdgeId> all;
    for (std::size_t pos = 0; pos < folded.base().edge_count(); ++pos) {
      all.push_back(folded.base().edge_at(pos).id);
    }
    std::ranges::sort(all);
    auto in_id_order = BeliefGraph::rebuild_with_edges(folded, views, all);
    ASSERT_TRUE(in_id_order);
    const std::vector<NodeView> ordered_views = in_id_order->base_nodes();
    auto reference = BeliefGraph::rebuild_with_edges(*in_id_order, ordered_views, keep);
    ASSERT_TRUE(reference);
    BeliefGraph moved_down = *in_id_order;
    moved_down.ensure_owned();
    util::road_counts::reset();
    ASSERT_TRUE(moved_down.keep_only_edges(keep));
    expect_roads({{"keep-edges.in-order"}, {"keep-edges.reordered"}});
    EXPECT_EQ(describe(moved_down), describe(*reference));

    // Only edges of types without competing edges go: the lookups of
    // competing groups by first edge must still find theirs.
    std::set<std::string> competing_types;
    for (EdgeId id : all) {
      auto e = in_id_order->base().find_edge(id);
      if (e->posterior.is_competing()) competing_types.insert(std::string(e->edge_type()));
    }
    std::vector<EdgeId> keep_competing;
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto e = in_id_order->base().find_edge(all[i]);
      if (i % 2 == 0 || competing_types.contains(std::string(e->edge_type()))) keep_competing.push_back(all[i]);
    }
    auto reference2 = BeliefGraph::rebuild_with_edges(*in_id_order, ordered_views, keep_competing);
    ASSERT_TRUE(reference2);
    BeliefGraph independent_gone = std::move(*in_id_order);
    util::road_counts::reset();
    ASSERT_TRUE(independent_gone.keep_only_edges(keep_competing));
    expect_roads({{"keep-edges.in-order", "first-edge.moved"}, {"keep-edges.reordered", "first-edge.rebuilt"}});
    EXPECT_EQ(describe(independent_gone), describe(*reference2));
  }
}

// The stored positions `kept` names, handed to a sieve over `g` as runs.
errors::ExecResult<BeliefGraph> sieved(BeliefGraph g, const std::vector<bool>& kept) {
  EdgeSieve sieve(std::move(g));
  std::uint32_t run = 0;
  for (std::uint32_t pos = 0; pos < kept.size(); ++pos) {
    if (kept[pos]) continue;
    sieve.keep_run(run, pos);
    run = pos + 1;
  }
  sieve.keep_run(run, static_cast<std::uint32_t>(kept.size()));
  return sieve.finish();
}

// Sieving a graph's stored edges gives what rebuilding it with the kept
// edges gives, whether its base is shared (the sharer keeps its graph) or
// changed in place, its ids ascend or not, and covered competing edges go
// or stay.
TEST(Rebuild, SievingEqualsARebuild) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    BeliefGraph shuffled = random_graph(seed, seed % 3 == 0 ? 1000 : 1, false);
    if (seed % 4 == 1) add_ghosts(shuffled);
    const std::vector<NodeView> views = shuffled.base_nodes();
    std::vector<EdgeId> ascending;
    for (std::size_t pos = 0; pos < shuffled.base().edge_count(); ++pos) {
      ascending.push_back(shuffled.base().edge_at(pos).id);
    }
    std::ranges::sort(ascending);
    auto in_id_order = BeliefGraph::rebuild_with_edges(shuffled, views, ascending);
    ASSERT_TRUE(in_id_order);
    for (const BeliefGraph* g : {&shuffled, &*in_id_order}) {
      const BeliefGraphInner& base = g->base();
      const std::vector<NodeView> nodes = g->base_nodes();
      for (int pattern = 0; pattern < 4; ++pattern) {
        SCOPED_TRACE(pattern);
        std::vector<bool> kept(base.edge_count());
        std::vector<EdgeId> keep;
        for (std::size_t pos = 0; pos < kept.size(); ++pos) {
          const EdgeView e = base.edge_at(pos);
          switch (pattern) {
            case 0: kept[pos] = pos % 3 != 1; break;                  // competing ones go too
            case 1: kept[pos] = e.posterior.is_competing() || pos % 2; break;
            case 2: kept[pos] = true; break;
            default: kept[pos] = false; break;
          }
          if (kept[pos]) keep.push_back(e.id);
        }
        auto reference = BeliefGraph::rebuild_with_edges(*g, nodes, keep);
        ASSERT_TRUE(reference);
        const std::string before = describe(*g);
        // Every edge kept: the first-edge index keeps its entries.
        const std::vector<std::string> not_rebuilt =
            pattern == 2 ? std::vector<std::string>{"first-edge.rebuilt"} : std::vector<std::string>{};
        util::road_counts::reset();
        auto shared = sieved(*g, kept);
        expect_roads({{"sieve.new-base"}, {"sieve.in-place"}});
        expect_roads({{}, not_rebuilt});
        ASSERT_TRUE(shared);
        EXPECT_EQ(describe(*shared), describe(*reference));
        EXPECT_EQ(describe(*g), before);
        BeliefGraph owned = *g;
        owned.ensure_owned();
        const BeliefGraphInner* own_base = &owned.base();
        util::road_counts::reset();
        auto in_place = sieved(std::move(owned), kept);
        expect_roads({{"sieve.in-place"}, {"sieve.new-base"}});
        expect_roads({{}, not_rebuilt});
        ASSERT_TRUE(in_place);
        EXPECT_EQ(&in_place->base(), own_base);
        EXPECT_EQ(describe(*in_place), describe(*reference));
        EXPECT_EQ(in_place->base().edge_ids_ascending(), std::ranges::is_sorted(keep));
      }
    }
  }
}

TEST(Rebuild, KeepingAnEdgeThatIsNotThereChangesNothing) {
  BeliefGraph g = random_graph(3, 1, false);
  g.ensure_owned();
  const std::string before = describe(g);
  std::vector<EdgeId> keep = {EdgeId(1'000'000)};
  if (g.base().edge_count() > 0) keep.insert(keep.begin(), g.base().edge_at(0).id);
  auto r = g.keep_only_edges(keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing edge during rebuild");
  EXPECT_EQ(describe(g), before);
}

TEST(Adjacency, EqualsAWalkOverTheEdges) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    BeliefGraph g = random_graph(seed, seed % 3 == 0 ? 1000 : 1, seed % 2 == 0);
    std::map<std::pair<std::uint32_t, std::string>, std::vector<std::uint32_t>> expected;
    BeliefGraph compacted = g;  // g keeps its pending changes
    compacted.ensure_owned();
    for (std::size_t pos = 0; pos < compacted.base().edge_count(); ++pos) {
      EdgeView e = compacted.base().edge_at(pos);
      expected[{e.src.value, std::string(e.edge_type())}].push_back(e.id.value);
    }
    for (auto& [key, ids] : expected) std::sort(ids.begin(), ids.end());
    AdjacencyMap adj = adjacency_outgoing_by_type(g);
    std::map<std::pair<std::uint32_t, std::string>, std::vector<std::uint32_t>> got;
    for (const auto& [key, ids] : adj) {
      auto& list = got[{key.src.value, *key.edge_type}];
      for (EdgeId id : ids) list.push_back(id.value);
    }
    EXPECT_EQ(got, expected);
  }
}

// The bulk-building calls against the logged calls they stand for: the
// same symbols, records, names and weights, attribute lists in the same
// stored order.
TEST(GraphBulkOps, PutNewNodeAndEdgeMatchTheLoggedCalls) {
  const AttrMap person{{"z", gp(1.0, 2.0)}, {"a", gp(0.0, 1.0)}};
  const AttrMap city{{"pop", gp(5.0, 1.0)}, {"a", gp(2.0, 3.0)}};
  BeliefGraph logged;
  logged.add_node("Person", person);
  logged.set_node_name(NodeId(0), "bob");
  logged.add_node("City", city);
  logged.set_node_name(NodeId(1), "paris");
  logged.add_node("Person", person);
  logged.set_node_name(NodeId(2), "al");
  logged.insert_edge(EdgeData{EdgePosterior::independent(1.0, 2.0), make_shared_str("knows"),
                              EdgeId(0), NodeId(0), NodeId(2)});
  logged.ensure_owned();
  ASSERT_TRUE(logged.set_edge_weight_prior(EdgeId(0), 0.5, 2.0).has_value());

  BeliefGraph bulk;
  const auto p = bulk.prepare_node_kind(make_shared_str("Person"), person);
  EXPECT_EQ(bulk.put_new_node(p, "bob"), NodeId(0));
  EXPECT_EQ(bulk.put_new_node(bulk.prepare_node_kind(make_shared_str("City"), city), "paris"),
            NodeId(1));
  EXPECT_EQ(bulk.put_new_node(p, "al"), NodeId(2));
  const Sym knows = bulk.intern(make_shared_str("knows"));
  const auto made = bulk.put_new_edge(NodeId(0), NodeId(2), knows,
                                      EdgePosterior::independent(1.0, 2.0), gp(0.5, 2.0));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, EdgeId(0));
  // A bad weight prior stores nothing.
  EXPECT_FALSE(bulk.put_new_edge(NodeId(2), NodeId(0), knows, EdgePosterior::independent(1.0, 1.0),
                                 gp(0.0, 0.0))
                   .has_value());

  auto describe = [](const BeliefGraph& g) {
    const BeliefGraphInner& b = g.base();
    std::string out;
    for (Sym s = 0; s < b.strings().size(); ++s) out += std::string(b.strings().text(s)) + ";";
    for (std::size_t i = 0; i < b.node_count(); ++i) {
      const StoredNode& n = b.stored_node_at(i);
      out += "\nN" + std::to_string(n.id.value) + " " + std::to_string(n.label) + " " +
             std::string(b.node_name(n.id).value_or("?"));
      b.node_at(i).for_each_attr([&](std::string_view name, const GaussianPosterior& post) {
        out += " " + std::string(name) + "=" + std::to_string(post.mean) + "/" +
               std::to_string(post.precision);
      });
    }
    for (std::size_t i = 0; i < b.edge_count(); ++i) {
      const StoredEdge& e = b.stored_edge_at(i);
      const auto* w = b.edge_weight(e.id);
      out += "\nE" + std::to_string(e.id.value) + " " + std::to_string(e.src.value) + "->" +
             std::to_string(e.dst.value) + " " + std::to_string(e.type()) + " " +
             std::to_string(e.posterior().as_independent()->alpha) + " w=" +
             (w ? std::to_string(w->mean) + "/" + std::to_string(w->precision) : "-");
    }
    return out;
  };
  EXPECT_EQ(describe(bulk), describe(logged));
}

// Edges stored by put_new_edge join the first-edge index only when
// index_new_edges runs (one walk over them), or when an edge is stored
// another way. The index must then answer get_competing_group as storing
// every edge one by one does: the first edge of a (source, type) pair
// decides, a type's edges before its first competing one count, and
// pairs indexed before the new edges keep their first edge.
TEST(GraphBulkOps, NewEdgesIndexedInOneWalkAnswerAsEdgesStoredOneByOne) {
  struct Planned {
    std::uint32_t src, dst, type;
    bool competing;
  };
  const char* const types[] = {"t", "u", "v"};
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    const std::uint32_t n = 2 + static_cast<std::uint32_t>(rng() % 6);
    const std::uint32_t m = static_cast<std::uint32_t>(rng() % 60);
    std::vector<Planned> edges;
    for (std::uint32_t k = 0; k < m; ++k) {
      // Type v has competing edges only late; type u never.
      const std::uint32_t type = static_cast<std::uint32_t>(rng() % 3);
      const bool competing = type == 0 ? rng() % 2 == 0 : type == 2 && k > m / 2 && rng() % 3 == 0;
      edges.push_back({static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n),
                       type, competing});
    }
    // Edges [0, split) are stored one by one in every graph; the rest one
    // by one in `logged` and by put_new_edge in `bulk`, where an edge at
    // `general` (if any) is stored one by one again, in the middle of them.
    const std::uint32_t split = m == 0 ? 0 : static_cast<std::uint32_t>(rng() % m);
    const std::uint32_t general = seed % 3 == 0 ? split + (m - split) / 2 : m;
    BeliefGraph logged, bulk;
    for (BeliefGraph* g : {&logged, &bulk}) {
      for (std::uint32_t i = 0; i < n; ++i) g->add_node("P", AttrMap{});
      for (std::uint32_t k = 0; k < m; ++k) {
        auto dir = DirichletPosterior::make(std::vector<double>{1.0});
        auto group = CompetingEdgeGroup::make(CompetingGroupId(k), NodeId(edges[k].src),
                                              types[edges[k].type], {NodeId(edges[k].dst)},
                                              std::move(*dir));
        g->competing_groups_mut().insert_or_assign(std::move(*group));
      }
    }
    for (std::uint32_t k = 0; k < m; ++k) {
      const Planned& e = edges[k];
      const EdgePosterior post = e.competing ? EdgePosterior::competing(CompetingGroupId(k), 0)
                                             : EdgePosterior::independent(1.0, 1.0);
      const EdgeData data{post, make_shared_str(types[e.type]), EdgeId(k), NodeId(e.src),
                          NodeId(e.dst)};
      logged.insert_edge(data);
      logged.ensure_owned();
      if (k < split || k == general) {
        bulk.insert_edge(data);
        bulk.ensure_owned();
      } else {
        const Sym type = bulk.intern(make_shared_str(types[e.type]));
        ASSERT_EQ(bulk.put_new_edge(NodeId(e.src), NodeId(e.dst), type, post, std::nullopt),
                  EdgeId(k));
      }
    }
    bulk.index_new_edges();
    for (std::uint32_t src = 0; src < n; ++src) {
      for (const char* type : types) {
        const CompetingEdgeGroup* want = logged.get_competing_group(NodeId(src), type);
        const CompetingEdgeGroup* got = bulk.get_competing_group(NodeId(src), type);
        EXPECT_EQ(got ? int(got->id.value) : -1, want ? int(want->id.value) : -1)
            << "source " << src << " type " << type;
      }
    }
  }
}

// A group made where the table keeps it (emplace) must be the group, and
// the failure, that making it and storing it (insert_or_assign) gives: over
// short and long category lists (the long ones keep a sorted index, a
// destination listed twice maps to its later place), bad concentrations,
// mismatched lengths, and an id the table already has (replaced).
TEST(GraphBulkOps, EmplacedGroupsEqualMadeAndStoredOnes) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::vector<NodeId> categories;
    std::vector<double> concentrations;
  };
  std::vector<NodeId> long_list;
  for (std::uint32_t k = 0; k < 20; ++k) long_list.push_back(NodeId(100 - 3 * k));
  long_list.push_back(NodeId(91));  // listed twice
  const std::vector<Case> cases = {
      {"two categories", 0, {NodeId(4), NodeId(7)}, {1.5, 1.5}},
      {"a long list", 1, long_list, std::vector<double>(long_list.size(), 0.25)},
      {"no concentrations", 2, {}, {}},
      {"a concentration of zero", 3, {NodeId(1), NodeId(2)}, {1.0, 0.0}},
      {"a NaN concentration", 4, {NodeId(1), NodeId(2)}, {std::nan(""), 1.0}},
      {"fewer categories than concentrations", 5, {NodeId(1)}, {1.0, 2.0}},
      {"an id already there", 0, {NodeId(9), NodeId(8), NodeId(5)}, {2.0, 3.0, 4.0}},
  };
  const SharedStr type = make_shared_str("picks");
  CompetingGroupTable emplaced, stored;
  for (const Case& c : cases) {
    const auto got = emplaced.emplace(CompetingGroupId(c.id), NodeId(c.id + 50), type, c.categories,
                                      c.concentrations);
    std::string want = "ok";
    if (auto posterior = DirichletPosterior::make(c.concentrations); !posterior) {
      want = posterior.error().message;
    } else if (auto group = CompetingEdgeGroup::make(CompetingGroupId(c.id), NodeId(c.id + 50), type,
                                                     c.categories, std::move(*posterior));
               !group) {
      want = group.error().message;
    } else {
      stored.insert_or_assign(std::move(*group));
    }
    EXPECT_EQ(got ? std::string("ok") : got.error().message, want) << c.what;
  }
  ASSERT_EQ(emplaced.size(), stored.size());
  EXPECT_EQ(emplaced.source_bound(), stored.source_bound());
  for (auto a = emplaced.begin(), b = stored.begin(); a != emplaced.end(); ++a, ++b) {
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->edge_type, b->edge_type);
    for (std::uint32_t d = 0; d <= 100; ++d) {
      EXPECT_EQ(a->get_category_index(NodeId(d)), b->get_category_index(NodeId(d)))
          << "group " << a->id.value << " destination " << d;
    }
  }
}

}  // namespace
}  // namespace nivorel::engine::graph::testing
