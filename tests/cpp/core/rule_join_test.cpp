/*
 * Checks the pattern join against a plain nested-loop reference join. Candidate lists, built from
 * a graph or by hand, go through join_patterns twice. One pass uses a sink that receives named
 * bindings; the other uses a sink that receives only per-level positions, whose ids JoinedRowIds
 * rebuilds. Both results become PlainMatch values, so they compare with the reference match by
 * match and in order. One Arena is shared across a test's joins and reset between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/engine/rule_exec/match/join.hpp"
#include "rule_graph_fixture.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;
using arena_allocator::Arena;

// A match as name -> id maps, comparable whatever the binding order.
struct PlainMatch {
  std::map<std::string, std::uint32_t> nodes;
  std::map<std::string, std::uint32_t> edges;
  // The defaulted comparison compares both ordered maps, so two matches are equal whatever order
  // their variables were bound in.
  bool operator==(const PlainMatch&) const = default;
};

// The join written the plain way: every candidate of every level, with the
// bound checks made against name maps.
void nested_loop(const std::vector<ast::PatternItem>& ps, const std::vector<CandidateList>& cands,
                 std::size_t depth, PlainMatch b, std::vector<PlainMatch>& out) {
  // All patterns are consumed, so b holds a full match; matches come out in loop order, and the
  // fast joins must reproduce that order.
  if (depth == ps.size()) {
    out.push_back(b);
    return;
  }
  const ast::PatternItem& p = ps[depth];
  for (const EdgeMatchCandidate& c : cands[depth]) {
    auto s = b.nodes.find(p.src.var);
    if (s != b.nodes.end() && s->second != c.src.value) continue;
    auto d = b.nodes.find(p.dst.var);
    if (d != b.nodes.end() && d->second != c.dst.value) continue;
    // An edge variable already bound by an earlier pattern rejects every candidate, so a rule that
    // reuses one edge variable yields no matches, as the third fixed case expects.
    if (b.edges.count(p.edge.var)) continue;
    // b is taken by value, so each candidate extends its own copy and sibling branches never see
    // each other's bindings.
    PlainMatch next = b;
    next.nodes[p.src.var] = c.src.value;
    next.nodes[p.dst.var] = c.dst.value;
    next.edges[p.edge.var] = c.edge.value;
    nested_loop(ps, cands, depth + 1, std::move(next), out);
  }
}

std::vector<PlainMatch> fast_join(const std::vector<ast::PatternItem>& ps,
                                  const std::vector<CandidateList>& cands, Arena& arena) {
  std::vector<PlainMatch> out;
  bool done = join_patterns(
      ps, cands, arena, [&](const arena_allocator::ArenaMatchBindings& b) {
        PlainMatch m;
        for (const auto& [name, id] : b.nodes()) m.nodes[std::string(name)] = id.value;
        for (const auto& [name, id] : b.edges()) m.edges[std::string(name)] = id.value;
        out.push_back(std::move(m));
        // Returning true keeps the join going; done is then expected to be true because this sink
        // never asks to stop.
        return true;
      });
  EXPECT_TRUE(done);
  return out;
}

// The join with a sink that takes positions alone, each row's ids rebuilt
// from them (JoinedRowIds), both by write and slot by slot.
std::vector<PlainMatch> positions_join(const std::vector<ast::PatternItem>& ps,
                                       const std::vector<CandidateList>& cands, Arena& arena) {
  // Node names are kept by first appearance, source before destination, pattern by pattern, and
  // edge names likewise. The row is laid out as nodes then edges in that same order; for example,
  // patterns (a)-[e]->(b) and (b)-[f]->(c) give slots a, b, c, then e, f.
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
  auto add = [](std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const ast::PatternItem& p : ps) {
    add(nodes, p.src.var);
    add(nodes, p.dst.var);
    add(edges, p.edge.var);
  }
  // ids stays default until the levels callback assigns it, so the row sink depends on that
  // callback having run before the first row.
  JoinedRowIds ids;
  std::vector<PlainMatch> out;
  bool done = join_patterns(
      ps, cands, arena,
      [&](std::span<const std::uint32_t> at) {
        std::vector<std::uint32_t> row(nodes.size() + edges.size());
        ids.write(at.data(), row.data());
        PlainMatch m;
        for (std::size_t s = 0; s < nodes.size(); ++s) {
          m.nodes[nodes[s]] = row[s];
          // Each slot read on its own must agree with the bulk write into row.
          EXPECT_EQ(ids.node(s, at.data()).value, row[s]);
        }
        for (std::size_t s = 0; s < edges.size(); ++s) {
          m.edges[edges[s]] = row[nodes.size() + s];
          EXPECT_EQ(ids.edge(s, at.data()).value, row[nodes.size() + s]);
        }
        out.push_back(std::move(m));
        return true;
      },
      [&](std::span<const JoinLevel> levels) { ids = JoinedRowIds(levels, nodes.size(), edges.size()); });
  EXPECT_TRUE(done);
  return out;
}

std::vector<CandidateList> candidates_of(const BeliefGraph& g, const std::vector<ast::PatternItem>& ps) {
  // The result is dereferenced without a check, so these tests assume candidate search succeeds on
  // their graphs.
  return *find_pattern_candidates(g, ps, NodeLabelTable(g));
}

TEST(Join, SharedVariablesRepeatedEdgeVariablesAndSelfLoops) {
  // 0:P 1:Q 2:Q 3:T; R: 0->1 (e0), 0->2 (e1); S: 1->3 (e2), 2->3 (e3), 1->1 (e4)
  BeliefGraph g = make_graph({"P", "Q", "Q", "T"},
                             {{0, 1, "R"}, {0, 2, "R"}, {1, 3, "S"}, {2, 3, "S"}, {1, 1, "S"}});
  Arena arena;
  struct Case {
    std::vector<ast::PatternItem> ps;
    std::vector<std::vector<std::uint32_t>> edges;  // per match, edge ids by pattern
  };
  // Tracing the second case: the S edges into T node 3 are e2 from node 1 and e3 from node 2.
  // Because b and d are distinct variables, both patterns may bind the same edge, giving 2 x 2 = 4
  // matches, ordered by the first pattern's candidate.
  const Case cases[] = {
      // Joins on b: the S edge must leave the bound b.
      {{pat("a", "P", "e1", "R", "b", "Q"), pat("b", "Q", "e2", "S", "c", "T")}, {{0, 2}, {1, 3}}},
      // Joins on the destination c.
      {{pat("b", "Q", "e2", "S", "c", "T"), pat("d", "Q", "e3", "S", "c", "T")},
       {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
      // One edge variable in two patterns never matches.
      {{pat("a", "P", "e", "R", "b", "Q"), pat("a", "P", "e", "R", "b", "Q")}, {}},
      // Different edge variables may bind the same edge.
      {{pat("a", "P", "e", "R", "b", "Q"), pat("a", "P", "f", "R", "b", "Q")}, {{0, 0}, {1, 1}}},
      // A self-loop pattern after a join: only b = 1 has one.
      {{pat("a", "P", "e1", "R", "b", "Q"), pat("b", "Q", "e2", "S", "b", "Q")}, {{0, 4}}},
  };
  for (const Case& c : cases) {
    auto got = fast_join(c.ps, candidates_of(g, c.ps), arena);
    ASSERT_EQ(got.size(), c.edges.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (std::size_t j = 0; j < c.ps.size(); ++j) {
        EXPECT_EQ(got[i].edges[c.ps[j].edge.var], c.edges[i][j]) << i << " " << j;
      }
    }
    // The arena is reset so each case starts empty; fast_join has already copied its matches out
    // of it.
    arena.reset();
  }
}

TEST(Join, SameMatchesInTheSameOrderAsThePlainNestedLoopOnRandomGraphs) {
  // A fixed seed makes any failing round reproducible from the round number reported.
  std::mt19937 rng(12345);
  const char* labels[] = {"P", "Q"};
  const char* types[] = {"R", "S"};
  const char* vars[] = {"a", "b", "c", "d"};
  const char* evars[] = {"e", "f", "g"};
  Arena arena;
  std::size_t total = 0;
  for (int round = 0; round < 300; ++round) {
    // Node ids far apart now and then, to use the sorted buckets.
    std::size_t n = 2 + rng() % 12;
    std::vector<std::string> ls;
    for (std::size_t i = 0; i < n; ++i) ls.push_back(labels[rng() % 2]);
    std::vector<EdgeSpec> es;
    std::size_t m = rng() % 40;
    for (std::size_t i = 0; i < m; ++i) {
      es.push_back({static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n),
                    types[rng() % 2]});
    }
    BeliefGraph g = make_graph(ls, es);
    std::vector<ast::PatternItem> ps;
    // Two to four patterns are drawn from four node and three edge variables, so shared nodes,
    // reused edge variables and self-loop patterns all occur.
    std::size_t k = 2 + rng() % 3;
    for (std::size_t i = 0; i < k; ++i) {
      ps.push_back(pat(vars[rng() % 4], labels[rng() % 2], evars[rng() % 3], types[rng() % 2],
                       vars[rng() % 4], labels[rng() % 2]));
    }
    auto cands = candidates_of(g, ps);
    std::vector<PlainMatch> want;
    nested_loop(ps, cands, 0, {}, want);
    auto got = fast_join(ps, cands, arena);
    // The results are compared as ordered vectors, so the fast join must yield the same matches in
    // the same order, not just the same set.
    ASSERT_EQ(got, want) << "round " << round;
    arena.reset();
    ASSERT_EQ(positions_join(ps, cands, arena), want) << "round " << round;
    total += got.size();
    arena.reset();
  }
  EXPECT_GT(total, 100u);  // the rounds did exercise matches
}

TEST(Join, SparseNodeIdsUseSortedBuckets) {
  // Tracing the candidates: e1 (b = 7) joins e4 and e5, and e2 (b = 3000000000) joins e3. That
  // gives three matches in that order, with ids near the top of the 32-bit range.
  std::vector<CandidateList> cands = {
      {{EdgeId(1), NodeId(4000000000u), NodeId(7)}, {EdgeId(2), NodeId(5), NodeId(3000000000u)}},
      {{EdgeId(3), NodeId(3000000000u), NodeId(1)}, {EdgeId(4), NodeId(7), NodeId(2)},
       {EdgeId(5), NodeId(7), NodeId(9)}}};
  std::vector<ast::PatternItem> ps = {pat("a", "P", "e", "R", "b", "P"),
                                      pat("b", "P", "f", "R", "c", "P")};
  Arena arena;
  std::vector<PlainMatch> want;
  nested_loop(ps, cands, 0, {}, want);
  EXPECT_EQ(fast_join(ps, cands, arena), want);
  EXPECT_EQ(positions_join(ps, cands, arena), want);
  EXPECT_EQ(want.size(), 3u);
}

TEST(Join, TheSinkCanStopTheJoin) {
  std::vector<CandidateList> cands = {{{EdgeId(1), NodeId(0), NodeId(1)}, {EdgeId(2), NodeId(0), NodeId(1)}},
                                      {{EdgeId(3), NodeId(1), NodeId(1)}}};
  std::vector<ast::PatternItem> ps = {pat("a", "P", "e", "R", "b", "P"),
                                      pat("b", "P", "f", "R", "c", "P")};
  Arena arena;
  int seen = 0;
  // Two matches exist, e1 or e2 each followed by e3. The sink returns false on its first call, so
  // join_patterns must report false and call it no more.
  EXPECT_FALSE(join_patterns(ps, cands, arena, [&](const auto&) {
    return ++seen < 1;
  }));
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
