#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "core/engine/rule_exec/pass/matching.hpp"
#include "rule_graph_fixture.hpp"
#include "support/graph_records.hpp"
#include "support/rule_matches.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;
using errors::ExecError;

// Per match, the ids of the named variables (nodes first, then edges).
std::vector<std::vector<std::uint32_t>> ids_of(const MatchSet& m, std::vector<std::string> nodes,
                                               std::vector<std::string> edges) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    MatchBindings b = m.bindings(i);
    std::vector<std::uint32_t> row;
    for (const auto& n : nodes) row.push_back(b.node_bindings.find(n).value().value);
    for (const auto& e : edges) row.push_back(b.edge_bindings.find(e).value().value);
    out.push_back(row);
  }
  return out;
}

MatchSet matches(const BeliefGraph& g, const ast::RuleDef& rule) {
  auto r = find_rule_matches(g, rule, {});
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return {};
  }
  return std::move(*r);
}

// 0:P 1:Q 2:T 3:P 4:Q 5:T; R edges 3 (0->1) and 10 (3->4), S edges 2 (4->5)
// and 9 (1->2), the other ids of an unrelated type.
BeliefGraph crossing_graph() {
  std::vector<EdgeSpec> e;
  for (int i = 0; i < 11; ++i) e.push_back({0, 0, "X"});
  e[2] = {4, 5, "S"};
  e[3] = {0, 1, "R"};
  e[9] = {1, 2, "S"};
  e[10] = {3, 4, "R"};
  return make_graph({"P", "Q", "T", "P", "Q", "T"}, e);
}

TEST(RuleMatching, OrderOfMatchesByRuleShape) {
  BeliefGraph g = make_graph({"P", "Q", "Q", "P"}, {{0, 2, "R"}, {3, 1, "R"}, {0, 1, "R"}, {1, 2, "R"}});
  // One pattern: ascending edge ids.
  EXPECT_EQ(ids_of(matches(g, compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }")),
                   {"a", "b"}, {"e"}),
            (std::vector<std::vector<std::uint32_t>>{{0, 2, 0}, {3, 1, 1}, {0, 1, 2}}));

  // Two patterns: by the sorted edge ids of each match, {2, 10} before {3, 9}
  // although the join meets {3, 9} first.
  EXPECT_EQ(ids_of(matches(crossing_graph(),
                           compile_rule("rule r on M { pattern (a:P)-[e:R]->(b:Q), "
                                        "(b:Q)-[f:S]->(c:T) action { delete e } }")),
                   {"a", "b", "c"}, {"e", "f"}),
            (std::vector<std::vector<std::uint32_t>>{{3, 4, 5, 10, 2}, {0, 1, 2, 3, 9}}));
}

TEST(RuleMatching, NodeRulesFollowStoredOrderAndEvaluateTheirWhereOncePerNode) {
  BeliefGraph g = make_graph({"P", "Q", "P", "P"}, {});
  // Stored in the order 3, 2, 1, 0.
  std::vector<graph::NodeView> nodes = g.base_nodes();
  std::reverse(nodes.begin(), nodes.end());
  auto reversed = BeliefGraph::rebuild_with_edges(g, std::span<const graph::NodeView>(nodes), {});
  ASSERT_TRUE(reversed.has_value());
  ast::RuleDef rule = compile_rule("rule r on M { for (v: P) where E[v.x] != 2 => { v.x ~= 1 } }");
  EXPECT_EQ(ids_of(matches(*reversed, rule), {"v"}, {}),
            (std::vector<std::vector<std::uint32_t>>{{3}, {0}}));
}

TEST(RuleMatching, ExistsSubqueries) {
  // 0:P -R-> 1:Q (e0), 0:P -R-> 2:Q (e1), 3:P without R edges, 1:Q -S-> 4:T (e2).
  BeliefGraph g = make_graph({"P", "Q", "Q", "P", "T"}, {{0, 1, "R"}, {0, 2, "R"}, {1, 4, "S"}});
  struct Case {
    const char* rule;
    std::vector<std::string> vars;
    std::vector<std::vector<std::uint32_t>> want;
  };
  const Case cases[] = {
      {"rule r on M { for (a: P) where exists (a:P)-[e:R]->(x:Q) => { a.x ~= 1 } }", {"a"}, {{0}}},
      {"rule r on M { for (a: P) where not exists (a:P)-[e:R]->(x:Q) => { a.x ~= 1 } }", {"a"}, {{3}}},
      // x bound outside: only an edge from that x counts.
      {"rule r on M { (a:P)-[e:R]->(x:Q) where exists (x:Q)-[f:S]->(t:T) => { delete e } }",
       {"x"}, {{1}}},
      // The subquery's where reads an outer variable.
      {"rule r on M { (a:P)-[e:R]->(x:Q) where exists (a:P)-[f:R]->(y:Q) where E[y.x] > E[x.x] "
       "=> { delete e } }",
       {"x"}, {{1}}},
      // The outer edge variable: only that very edge is accepted.
      {"rule r on M { (a:P)-[e:R]->(x:Q) where exists (a:P)-[e:R]->(y:Q) where E[y.x] > 1.5 "
       "=> { delete e } }",
       {"x"}, {{2}}},
      // Exists under arithmetic and logic.
      {"rule r on M { for (a: P) where (exists (a:P)-[e:R]->(x:Q)) + 1 == 1 or false "
       "=> { a.x ~= 1 } }",
       {"a"}, {{3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(matches(g, compile_rule(c.rule)), c.vars, {}), c.want) << c.rule;
  }

  // An exists inside a call argument reaches the plain evaluator.
  ast::RuleDef rule = compile_rule("rule r on M { for (a: P) where E[a.x] > 0 => { a.x ~= 1 } }");
  std::vector<ast::CallArg> degree_args;
  degree_args.push_back(ast::CallArg::positional(ast::ExprAst::var("a")));
  degree_args.push_back(ast::CallArg::named(
      "min_prob", ast::ExprAst::exists(pat("a", "P", "e", "R", "x", "Q"), std::nullopt, false)));
  rule.where_expr = ast::ExprAst::call("degree", std::move(degree_args));
  auto r = find_rule_matches(g, rule, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ExecError::internal("Exists subqueries must be handled by RuleExprContext"));
}

TEST(RuleMatching, NestedExistsSeeEveryOuterBinding) {
  // 0:P -R-> 1:Q (e0), 1:Q -S-> 2:T (e1), 0:P -R-> 3:Q (e2); Q3 has no S edge.
  BeliefGraph g = make_graph({"P", "Q", "T", "Q"}, {{0, 1, "R"}, {1, 2, "S"}, {0, 3, "R"}});
  ast::RuleDef rule = compile_rule(
      "rule r on M { pattern (a:P)-[e:R]->(b:Q), (a:P)-[f:R]->(c:Q) "
      "where exists (b:Q)-[g:S]->(t:T) where not exists (c:Q)-[h:S]->(u:T) "
      "action { delete e } }");
  EXPECT_EQ(ids_of(matches(g, rule), {"b", "c"}, {"e", "f"}),
            (std::vector<std::vector<std::uint32_t>>{{1, 3, 0, 2}}));
}

TEST(RuleMatching, WhereClauseReadsGlobals) {
  BeliefGraph g = make_graph({"P", "P", "P"}, {});
  // Validation keeps imported names out of rules written in source; the
  // engine still resolves them after let values.
  ast::RuleDef rule = compile_rule("rule r on M { for (v: P) where E[v.x] >= 7 => { v.x ~= 1 } }");
  std::get<ast::ExprAst::Binary>(rule.where_expr->variant).right =
      ast::Box<ast::ExprAst>(ast::ExprAst::var("limit"));
  NamedValue globals[] = {{"limit", 1.0}};
  auto r = find_rule_matches(g, rule, globals);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(ids_of(*r, {"v"}, {}), (std::vector<std::vector<std::uint32_t>>{{1}, {2}}));
}

TEST(RuleMatching, ErrorsAndTheirOrder) {
  struct Case {
    const char* what;
    std::function<BeliefGraph()> graph;
    std::function<ast::RuleDef()> rule;
    ExecError want;
  };
  auto join_rule = [](const char* where) {
    return compile_rule(std::string("rule r on M { pattern (a:P)-[e:R]->(b:Q), (b:Q)-[f:S]->(c:T) "
                                    "where ") + where + " action { delete e } }");
  };
  const Case cases[] = {
      {"no patterns", [] { return make_graph({"P"}, {}); },
       [] {
         ast::RuleDef r = compile_rule("rule r on M { for (v: P) => { v.x ~= 1 } }");
         r.patterns.clear();
         return r;
       },
       ExecError::validation("rule must have at least one pattern")},
      {"missing source node", [] {
         BeliefGraph g = make_graph({"P", "Q"}, {});
         g.add_edge(NodeId(9), NodeId(1), "R", 1, 1);
         return g;
       },
       [] { return compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }"); },
       ExecError::internal("missing src node")},
      // The join meets the match whose c lacks x first; in action order the
      // match whose c.x is 5 comes first and divides by zero.
      {"first where error in action order",
       [] {
         BeliefGraph g = crossing_graph();
         BeliefGraph h;
         std::vector<graph::NodeView> nodes = g.base_nodes();
         std::vector<graph::NodeData> data;
         for (const auto& n : nodes) data.push_back(n.to_data());
         data[2].attrs.clear();  // T2 has no x
         h = *graph::testing::rebuild_from_records(
             g, data,
             std::vector<EdgeId>{EdgeId(0), EdgeId(1), EdgeId(2), EdgeId(3), EdgeId(4), EdgeId(5),
                                 EdgeId(6), EdgeId(7), EdgeId(8), EdgeId(9), EdgeId(10)});
         return h;
       },
       [&] { return join_rule("1 / (E[c.x] - 5) > 0"); }, ExecError::validation("division by zero")},
      {"where error of a single pattern",
       [] { return make_graph({"P", "Q"}, {{0, 1, "R"}}); },
       [] {
         ast::RuleDef r = compile_rule("rule r on M { (a:P)-[e:R]->(b:Q) => { delete e } }");
         r.where_expr = ast::ExprAst::var("zz");
         return r;
       },
       ExecError::internal("unbound variable 'zz'")},
  };
  for (const Case& c : cases) {
    auto r = find_rule_matches(c.graph(), c.rule(), {});
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
}

// The matching phase of multi-pattern rules against the plain algorithm:
// plan order does not matter to which matches exist, and the final order is
// the stable sort of the plain join's matches by their sorted edge ids.
TEST(RuleMatching, JoinAndOrderAgreeWithThePlainAlgorithmOnRandomGraphs) {
  std::mt19937 rng(777);
  const char* labels[] = {"P", "Q"};
  const char* types[] = {"R", "S"};
  const char* vars[] = {"a", "b", "c"};
  const char* evars[] = {"e", "f", "g"};
  for (int round = 0; round < 200; ++round) {
    std::size_t n = 2 + rng() % 8;
    std::vector<std::string> ls;
    for (std::size_t i = 0; i < n; ++i) ls.push_back(labels[rng() % 2]);
    std::vector<EdgeSpec> es;
    for (std::size_t i = 0, m = rng() % 30; i < m; ++i) {
      es.push_back({static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n),
                    types[rng() % 2]});
    }
    BeliefGraph g = make_graph(ls, es);
    ast::RuleDef rule;
    std::size_t k = 2 + rng() % 2;
    for (std::size_t i = 0; i < k; ++i) {
      rule.patterns.push_back(pat(vars[rng() % 3], labels[rng() % 2], evars[i], types[rng() % 2],
                                  vars[rng() % 3], labels[rng() % 2]));
    }
    // The plain join in the rule's own order.
    std::vector<std::pair<std::vector<std::uint32_t>, std::map<std::string, std::uint32_t>>> want;
    std::function<void(std::size_t, std::map<std::string, std::uint32_t>, std::vector<std::uint32_t>)>
        walk = [&](std::size_t d, std::map<std::string, std::uint32_t> nb, std::vector<std::uint32_t> eb) {
          if (d == k) {
            std::map<std::string, std::uint32_t> all = nb;
            for (std::size_t i = 0; i < k; ++i) all["edge:" + rule.patterns[i].edge.var] = eb[i];
            std::sort(eb.begin(), eb.end());
            want.emplace_back(eb, all);
            return;
          }
          const auto& p = rule.patterns[d];
          for (std::size_t id = 0; id < es.size(); ++id) {
            const EdgeSpec& e = es[id];
            if (e.type != p.edge.ty || ls[e.src] != p.src.label || ls[e.dst] != p.dst.label) continue;
            if (p.src.var == p.dst.var && e.src != e.dst) continue;
            if (nb.count(p.src.var) && nb[p.src.var] != e.src) continue;
            if (nb.count(p.dst.var) && nb[p.dst.var] != e.dst) continue;
            auto next = nb;
            next[p.src.var] = e.src;
            next[p.dst.var] = e.dst;
            auto ne = eb;
            ne.push_back(static_cast<std::uint32_t>(id));
            walk(d + 1, next, ne);
          }
        };
    walk(0, {}, {});
    // Matches with equal keys may come in any order: compare as sequences of
    // keys, and as multisets of matches per key.
    std::stable_sort(want.begin(), want.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MatchSet got = matches(g, rule);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    std::vector<std::pair<std::vector<std::uint32_t>, std::map<std::string, std::uint32_t>>> have;
    for (std::size_t i = 0; i < got.size(); ++i) {
      MatchBindings b = got.bindings(i);
      std::map<std::string, std::uint32_t> all;
      std::vector<std::uint32_t> key;
      for (const auto& nb : b.node_bindings) all[std::string(nb.name)] = nb.id.value;
      for (const auto& eb : b.edge_bindings) {
        all["edge:" + std::string(eb.name)] = eb.id.value;
        key.push_back(eb.id.value);
      }
      std::sort(key.begin(), key.end());
      have.emplace_back(key, all);
    }
    for (std::size_t i = 0; i < have.size(); ++i) ASSERT_EQ(have[i].first, want[i].first);
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(have, want) << "round " << round;
  }
}

TEST(MatchSetOrder, RadixAndComparisonSortsAgreeWithAStableSort) {
  std::mt19937 rng(99);
  // 70000 matches with wide keys are first split by their top bits; with
  // `drop`, every third match is dropped before ordering; with `ascending`,
  // the matches come in key order already (ties included). The road follows
  // the bits of a key and a position: up to 64 packed, up to 128 wide, more
  // compared.
  constexpr const char* kPacked = "match-sort.packed";
  constexpr const char* kWide = "match-sort.wide";
  constexpr const char* kCompared = "match-sort.compared";
  for (auto [k, max_id, count, drop, ascending, road] :
       {std::tuple{2u, 7u, 3000u, false, false, kPacked}, {2u, 5000u, 3000u, false, false, kPacked},
        {2u, 4000000000u, 3000u, false, false, kWide}, {3u, 7u, 3000u, false, false, kPacked},
        {3u, 5000u, 3000u, false, false, kPacked}, {3u, 4000000000u, 3000u, false, false, kWide},
        {2u, 5000u, 70000u, false, false, kPacked}, {3u, 5000u, 70000u, false, false, kPacked},
        {2u, 4000000000u, 70000u, false, false, kWide},
        {2u, 5000u, 70000u, true, false, kPacked}, {3u, 4000000000u, 3000u, true, false, kWide},
        {2u, 5000u, 70000u, false, true, kPacked}, {3u, 5000u, 3000u, true, true, kPacked},
        {2u, 4000000000u, 3000u, true, false, kWide}, {4u, 4000000000u, 3000u, false, false, kCompared},
        {4u, 4000000000u, 3000u, true, false, kCompared}}) {
    util::road_counts::reset();
    MatchLayout layout;
    layout.node_names.push_back("a");
    std::vector<std::string> names = {"e", "f", "g", "h"};
    for (std::size_t j = 0; j < k; ++j) layout.edge_names.push_back(names[j]);
    MatchSet set(layout);
    std::vector<std::vector<std::uint32_t>> rows;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::vector<graph::EdgeId> edges;
      std::vector<std::uint32_t> row = {i};
      for (std::size_t j = 0; j < k; ++j) {
        std::uint32_t id = static_cast<std::uint32_t>(rng() % (std::uint64_t{max_id} + 1));
        // Keys that never decrease: the first id grows every other match.
        if (ascending) id = j == 0 ? i / 2 : count + static_cast<std::uint32_t>(j);
        edges.push_back(EdgeId(id));
        row.push_back(id);
      }
      NodeId node(i);
      set.push({&node, 1}, edges);
      rows.push_back(row);
    }
    if (drop) {
      set.retain([](std::size_t i) { return i % 3 != 0; });
      std::erase_if(rows, [](const std::vector<std::uint32_t>& r) { return r[0] % 3 == 0; });
    }
    auto key = [&](const std::vector<std::uint32_t>& r) {
      std::vector<std::uint32_t> e(r.begin() + 1, r.end());
      std::sort(e.begin(), e.end());
      return e;
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return key(a) < key(b); });
    set.sort_by_edge_key();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto r = set.row(i);
      ASSERT_EQ(std::vector<std::uint32_t>(r.begin(), r.end()), rows[i]) << k << " " << max_id;
    }
    EXPECT_EQ(util::road_counts::taken(road), 1u) << k << " " << max_id << " " << count;
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
