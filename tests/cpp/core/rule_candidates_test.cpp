#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/engine/query_plan/query_plan.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "reference/reference_candidates.hpp"
#include "reference/reference_query_plan.hpp"
#include "rule_graph_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;
using query_plan::QueryPlan;
using query_plan::reference::plan_by_scan;
using reference::build_edge_candidate_index;
using reference::build_pattern_candidates;
using reference::EdgeCandidateIndex;

std::vector<std::uint32_t> edge_ids(const CandidateList& l) {
  std::vector<std::uint32_t> out;
  for (const auto& c : l) out.push_back(c.edge.value);
  return out;
}

TEST(CandidateIndex, GroupsByTypeInIdOrderWithPendingInsertionsReplacing) {
  BeliefGraph g = make_graph({"P", "P", "Q"}, {{0, 1, "R"}, {1, 2, "S"}, {0, 2, "R"}});
  // A pending insertion replaces edge 0 (now an S edge); add_edge counts it and
  // adds edge 4.
  g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1),
                                graph::make_shared_str("S"), EdgeId(0), NodeId(2), NodeId(2)});
  g.add_edge(NodeId(2), NodeId(0), "R", 1, 1);
  EdgeCandidateIndex index = build_edge_candidate_index(g);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(edge_ids(index.at("R")), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(edge_ids(index.at("S")), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(index.at("S")[0], (EdgeMatchCandidate{EdgeId(0), NodeId(2), NodeId(2)}));
}

// The reference index road and the engine's one-walk road, on the same cases.
TEST(PatternCandidates, FilterByLabelsSelfLoopsAndReportMissingEndpoints) {
  BeliefGraph g = make_graph({"P", "Q", "P"},
                             {{0, 1, "R"}, {0, 0, "R"}, {2, 1, "R"}, {1, 0, "R"}, {2, 2, "R"}});
  EdgeCandidateIndex index = build_edge_candidate_index(g);
  struct Case {
    ast::PatternItem p;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {pat("a", "P", "e", "R", "b", "Q"), {0, 2}},
      {pat("a", "P", "e", "R", "b", "P"), {1, 4}},
      {pat("a", "P", "e", "R", "a", "P"), {1, 4}},       // self-loops only
      {pat("a", "P", "e", "R", "a", "Q"), {}},           // a self-loop has one label
      {pat("a", "p", "e", "R", "b", "Q"), {}},           // labels are case-sensitive
      {pat("a", "P", "e", "Missing", "b", "Q"), {}},     // no edges of the type
  };
  for (const Case& c : cases) {
    auto got = build_pattern_candidates(g, c.p, index);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(edge_ids(*got), c.want) << c.p.src.label << c.p.dst.label << c.p.dst.var;
    auto walked = find_pattern_candidates(g, {&c.p, 1}, NodeLabelTable(g));
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(edge_ids((*walked)[0]), c.want) << c.p.src.label << c.p.dst.label << c.p.dst.var;
  }

  // Endpoints that do not exist: the source is checked first.
  BeliefGraph broken = make_graph({"P"}, {});
  broken.add_edge(NodeId(5), NodeId(0), "R", 1, 1);
  broken.add_edge(NodeId(0), NodeId(7), "R", 1, 1);
  EdgeCandidateIndex bi = build_edge_candidate_index(broken);
  auto r = build_pattern_candidates(broken, pat("a", "P", "e", "R", "b", "P"), bi);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errors::ExecError::internal("missing src node"));
  const ast::PatternItem src_missing = pat("a", "P", "e", "R", "b", "P");
  auto walked = find_pattern_candidates(broken, {&src_missing, 1}, NodeLabelTable(broken));
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), errors::ExecError::internal("missing src node"));
  BeliefGraph broken_dst = make_graph({"P"}, {});
  broken_dst.add_edge(NodeId(0), NodeId(7), "R", 1, 1);
  r = build_pattern_candidates(broken_dst, pat("a", "X", "e", "R", "b", "Y"),
                               build_edge_candidate_index(broken_dst));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errors::ExecError::internal("missing dst node"));
  const ast::PatternItem dst_missing = pat("a", "X", "e", "R", "b", "Y");
  walked = find_pattern_candidates(broken_dst, {&dst_missing, 1}, NodeLabelTable(broken_dst));
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), errors::ExecError::internal("missing dst node"));
}

// The candidate lists of the one-walk road against the index road, pattern
// by pattern in the order given (the first error ends the list).
errors::ExecResult<std::vector<CandidateList>> by_index(const BeliefGraph& g,
                                                        const std::vector<ast::PatternItem>& ps) {
  EdgeCandidateIndex index = build_edge_candidate_index(g);
  NodeLabelTable labels(g);
  std::vector<CandidateList> out;
  for (const auto& p : ps) {
    auto list = build_pattern_candidates(p, index, labels);
    if (!list) return util::fail(std::move(list.error()));
    out.push_back(std::move(*list));
  }
  return out;
}

TEST(PatternCandidates, OneWalkAgreesWithTheIndexUnderPendingChangesAndMissingEndpoints) {
  struct Case {
    const char* what;
    BeliefGraph (*make)();
  };
  const Case graphs[] = {
      {"pending insertions replace stored edges (newest wins) and add new ones", [] {
         BeliefGraph g = make_graph({"P", "Q", "P"}, {{0, 1, "R"}, {2, 1, "R"}, {0, 2, "S"}, {2, 2, "R"}});
         g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("S"),
                                       EdgeId(1), NodeId(2), NodeId(0)});
         g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(2, 1), graph::make_shared_str("R"),
                                       EdgeId(2), NodeId(0), NodeId(1)});
         g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("R"),
                                       EdgeId(1), NodeId(0), NodeId(0)});
         g.add_edge(NodeId(2), NodeId(1), "R", 1, 1);
         return g;
       }},
      {"stored edges out of id order", [] {
         BeliefGraph g = make_graph({"P", "Q", "P"}, {{0, 1, "R"}});
         for (std::uint32_t id : {9u, 4u, 7u, 2u}) {
           g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1),
                                         graph::make_shared_str(id % 2 ? "S" : "R"), EdgeId(id),
                                         NodeId(id % 3 == 1 ? 1 : 0), NodeId(id % 2)});
         }
         g.ensure_owned();
         return g;
       }},
      {"missing endpoints: the smallest id's, stored out of order", [] {
         BeliefGraph g = make_graph({"P", "Q"}, {{0, 1, "R"}});
         for (auto [id, src, dst] : {std::tuple{8u, 6u, 1u}, {5u, 0u, 7u}, {6u, 9u, 9u}}) {
           g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("R"),
                                         EdgeId(id), NodeId(src), NodeId(dst)});
         }
         g.ensure_owned();
         return g;
       }},
      {"pending nodes (a new label among them) and many stored edges of one type", [] {
         // Estimate of P->Q over R: 8 * (2 / 4) * (2 / 4) = 2; counting the
         // pending nodes would give 8 * (3 / 6) * (2 / 6) = 1.
         BeliefGraph g = make_graph({"P", "Q", "Q", "P"},
                                    {{0, 1, "R"}, {0, 2, "R"}, {3, 1, "R"}, {3, 2, "R"}, {0, 1, "R"},
                                     {0, 2, "R"}, {3, 1, "R"}, {3, 2, "R"}, {1, 0, "S"}});
         g.add_node("P", {});
         g.add_node("Z", {});
         g.add_edge(NodeId(4), NodeId(1), "R", 1, 1);
         return g;
       }},
      {"missing endpoints of pending insertions and of a replaced edge", [] {
         BeliefGraph g = make_graph({"P", "Q"}, {{0, 1, "R"}, {1, 0, "S"}});
         g.add_edge(NodeId(0), NodeId(4), "S", 1, 1);
         g.ensure_owned();
         g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("S"),
                                       EdgeId(2), NodeId(0), NodeId(1)});  // mends edge 2
         g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("R"),
                                       EdgeId(1), NodeId(3), NodeId(3)});  // a self-loop to nowhere
         return g;
       }},
      {"one label: endpoints checked by id range; a missing node beyond it", [] {
         BeliefGraph g = make_graph({"P", "P", "P"}, {{0, 1, "R"}, {2, 2, "R"}, {1, 0, "S"}, {2, 1, "R"}});
         g.add_edge(NodeId(1), NodeId(6), "S", 1, 1);
         g.ensure_owned();
         return g;
       }},
  };
  const std::vector<std::vector<ast::PatternItem>> pattern_sets = {
      {pat("a", "P", "e", "R", "b", "Q")},
      {pat("a", "P", "e", "R", "a", "P")},
      {pat("a", "P", "e", "S", "b", "Q")},
      {pat("a", "P", "e", "Missing", "b", "Q")},
      {pat("a", "P", "e", "R", "b", "Q"), pat("b", "Q", "f", "S", "c", "P")},
      {pat("b", "Q", "f", "S", "c", "P"), pat("a", "P", "e", "R", "b", "Q")},
      {pat("a", "P", "e", "R", "b", "P"), pat("a", "P", "f", "R", "a", "P")},
      {pat("a", "P", "e", "S", "b", "P")},
      {pat("a", "P", "e", "R", "b", "P"), pat("b", "P", "f", "S", "c", "P")},
  };
  for (const Case& c : graphs) {
    BeliefGraph g = c.make();
    for (const auto& ps : pattern_sets) {
      // The plan from the walk's counts is the plan of a scan of the base.
      const NodeLabelTable labels(g);
      const QueryPlan walked = QueryPlan::from_counts(CandidateWalk(g, ps, labels).plan_counts(ps, labels));
      const QueryPlan scanned = plan_by_scan(ps, g);
      EXPECT_EQ(walked.order, scanned.order) << c.what << " / " << ps[0].edge.ty;
      EXPECT_EQ(walked.selectivities, scanned.selectivities) << c.what << " / " << ps[0].edge.ty;
      auto want = by_index(g, ps);
      auto got = find_pattern_candidates(g, ps, NodeLabelTable(g));
      ASSERT_EQ(got.has_value(), want.has_value()) << c.what << " / " << ps[0].edge.ty;
      if (!want) {
        EXPECT_EQ(got.error(), want.error()) << c.what << " / " << ps[0].edge.ty;
        continue;
      }
      EXPECT_EQ(*got, *want) << c.what << " / " << ps[0].edge.ty << " / " << ps.size();
    }
  }
}

TEST(QueryPlan, OrdersByEstimateWithRulePositionBreakingTies) {
  // 10 nodes: 5 P, 5 Q. R: 4 edges, S: 2 edges, T: none.
  std::vector<std::string> labels = {"P", "P", "P", "P", "P", "Q", "Q", "Q", "Q", "Q"};
  BeliefGraph g = make_graph(labels, {{0, 5, "R"}, {1, 6, "R"}, {2, 7, "R"}, {3, 8, "R"},
                                      {0, 1, "S"}, {1, 2, "S"}});
  struct Case {
    std::vector<ast::PatternItem> patterns;
    std::vector<std::size_t> order;
    std::vector<std::uint64_t> estimates;
  };
  const Case cases[] = {
      // R: 4 * 0.5 * 0.5 = 1; S (P->P): 2 * .25 = 0.5 -> 1; equal: rule order.
      {{pat("a", "P", "e", "R", "b", "Q"), pat("a", "P", "f", "S", "c", "P")}, {0, 1}, {1, 1}},
      // No T edges: estimate 0, planned first.
      {{pat("a", "P", "e", "R", "b", "Q"), pat("a", "P", "f", "T", "c", "P")}, {1, 0}, {0, 1}},
      // A label no node has gives f = 0, floored at 1.
      {{pat("a", "Z", "e", "R", "b", "Q")}, {0}, {1}},
  };
  for (const Case& c : cases) {
    QueryPlan plan = plan_by_scan(c.patterns, g);
    EXPECT_EQ(plan.order, c.order);
    std::vector<std::uint64_t> est;
    for (const auto& s : plan.selectivities) est.push_back(s.estimate);
    EXPECT_EQ(est, c.estimates);
  }
  QueryPlan plan = plan_by_scan(std::vector{pat("a", "P", "e", "R", "b", "Q"),
                                          pat("a", "P", "e", "R", "b", "Q")}, g);
  EXPECT_DOUBLE_EQ(plan.selectivities[1].score, 1.001);

  // 100 R edges between 10 P nodes: 100 * 1 * 1.
  std::vector<EdgeSpec> many;
  for (std::uint32_t i = 0; i < 100; ++i) many.push_back({i % 10, (i * 7) % 10, "R"});
  BeliefGraph dense = make_graph(std::vector<std::string>(10, "P"), many);
  EXPECT_EQ(plan_by_scan(std::vector{pat("a", "P", "e", "R", "b", "P")}, dense)
                .selectivities[0].estimate, 100u);
}

// Each loop of the walk over the stored edges, on a case that takes it,
// against the index road.
TEST(PatternCandidates, EachLoopOfTheWalkAgreesWithTheIndex) {
  struct Case {
    const char* what;
    bool replace_stored;  // a pending insertion replaces stored edge 1
    std::vector<ast::PatternItem> patterns;
    const char* road;
  };
  const Case cases[] = {
      {"a few types, one pattern each", false,
       {pat("a", "P", "e", "R", "b", "Q"), pat("b", "Q", "f", "S", "c", "P")}, "candidates.few-types"},
      {"one type, two patterns", false,
       {pat("a", "P", "e", "R", "b", "Q"), pat("c", "P", "f", "R", "b", "Q")}, "candidates.one-type"},
      {"a stored edge replaced", true, {pat("a", "P", "e", "R", "b", "Q")}, "candidates.general"},
      {"more types than the lean loop holds", false,
       {pat("a", "P", "e", "R", "b", "Q"), pat("a", "P", "f", "S", "b", "Q"), pat("a", "P", "g", "T", "b", "Q"),
        pat("a", "P", "h", "U", "b", "Q"), pat("b", "Q", "k", "V", "c", "P")},
       "candidates.general"},
  };
  for (const Case& c : cases) {
    BeliefGraph g = make_graph({"P", "Q", "P", "Q"}, {{0, 1, "R"}, {2, 3, "S"}, {0, 3, "R"}, {1, 2, "S"},
                                                      {2, 1, "T"}, {0, 1, "U"}, {3, 0, "V"}, {2, 3, "R"}});
    if (c.replace_stored) {
      g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1, 1), graph::make_shared_str("R"),
                                    EdgeId(1), NodeId(2), NodeId(1)});
    }
    util::road_counts::reset();
    auto got = find_pattern_candidates(g, c.patterns, NodeLabelTable(g));
    EXPECT_EQ(util::road_counts::taken(c.road), 1u) << c.what;
    auto want = by_index(g, c.patterns);
    ASSERT_TRUE(got.has_value() && want.has_value()) << c.what;
    EXPECT_EQ(*got, *want) << c.what;
  }
}

// The walk keeps a candidate's probability only where its stored record is
// the graph's answer, as the plan asks (PassPlan::walk_probs: on a
// compacted graph, for a pattern whose edge the clause reads), on the
// few-types road; it then equals prob_mean bit for bit, in list order. A
// walk asked that cannot keep them says so.
TEST(PatternCandidates, TheWalkKeepsProbabilitiesWhereTheRecordIsTheAnswer) {
  const std::string two_types = "pattern (a:P)-[e:R]->(b:Q), (b:Q)-[f:S]->(c:P)";
  const std::string one_type = "pattern (a:P)-[e:R]->(b:Q), (c:P)-[f:R]->(b:Q)";
  struct Case {
    const char* what;
    std::string patterns;
    bool pending;
    bool kept;
  };
  const Case cases[] = {
      {"compacted, few types", two_types, false, true},
      {"a pending change", two_types, true, false},
      {"one type, two patterns", one_type, false, false},
  };
  for (const Case& c : cases) {
    BeliefGraph g = make_graph({"P", "Q", "P", "Q"}, {{0, 1, "R", 0.3, 2.5}, {2, 3, "S"}, {0, 3, "R", 4.0, 0.7},
                                                      {1, 2, "S"}, {2, 3, "R", 1e-9, 0.0}});
    if (c.pending) {
      ASSERT_TRUE(g.observe_edge(EdgeId(0), true).has_value());
    }
    const ast::RuleDef rule =
        compile_rule("rule r on M { " + c.patterns + " where prob(e) > 0.5 and f != e action { delete e } }");
    const std::vector<std::uint8_t> asked = PassPlan::walk_probs(g, rule, ClauseShape(rule, {}));
    const std::vector<std::uint8_t> want_asked = c.pending ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>{1, 0};
    EXPECT_EQ(asked, want_asked) << c.what;
    const NodeLabelTable labels(g);
    util::road_counts::reset();
    CandidateWalk walk(g, rule.patterns, labels, asked);
    const std::vector<double> probs = walk.take_probs(0);
    const CandidateList list = walk.take(0);
    EXPECT_TRUE(walk.take_probs(1).empty()) << c.what;  // not asked
    EXPECT_EQ(util::road_counts::taken("narrow-probs.dropped"), !c.pending && !c.kept ? 1u : 0u) << c.what;
    if (!c.kept) {
      EXPECT_TRUE(probs.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(probs.size(), list.size()) << c.what;
    ASSERT_EQ(list.size(), 3u) << c.what;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(probs[i], *g.prob_mean(list[i].edge)) << c.what << " " << i;
    }
  }
}


// What the walk finds, as text: each pattern's list in order (or its
// error), the counts the query plan reads and, with a filter, the
// candidates it left unanswered.
std::string walk_outcome(const BeliefGraph& g, const std::vector<ast::PatternItem>& ps,
                         const WalkProbFilter* filter) {
  const NodeLabelTable labels(g);
  std::string out;
  auto print = [&](CandidateWalk& walk, std::size_t k) {
    if (auto ok = walk.check(k); !ok) {
      out += "error " + ok.error().message + "; ";
      return;
    }
    for (const EdgeMatchCandidate& c : walk.take(k)) {
      out += std::to_string(c.edge.value) + ":" + std::to_string(c.src.value) + ">" + std::to_string(c.dst.value) + " ";
    }
    out += "; ";
  };
  if (filter != nullptr) {
    CandidateWalk walk(g, ps[0], labels, *filter);
    out += "unanswered ";
    for (graph::EdgeId e : walk.unanswered()) out += std::to_string(e.value) + " ";
    print(walk, 0);
    return out;
  }
  CandidateWalk walk(g, ps, labels);
  const query_plan::PatternCounts counts = walk.plan_counts(ps, labels);
  out += "nodes " + std::to_string(counts.nodes) + "; ";
  for (std::size_t k = 0; k < ps.size(); ++k) {
    out += "edges " + std::to_string(counts.edges[k]) + " src " + std::to_string(counts.src_nodes[k]) + " dst " +
           std::to_string(counts.dst_nodes[k]) + ": ";
    print(walk, k);
  }
  return out;
}

// A walk over every stored position notes where its types' edges lie, and
// a later walk of the same edges reads only the positions that hold them
// (candidates.type-span); a graph whose nodes all carry one label gets
// its label table from the base without a walk over the nodes
// (labels.one-label). Each case takes exactly the roads it names, and finds
// what the walk finds with both closed: the same lists in the same order,
// the same counts, the same first missing endpoint, the same unanswered
// candidates.
TEST(PatternCandidates, TheSpanOfTheTypesAndTheOneLabelTableFindWhatTheFullWalkFinds) {
  const std::vector<std::string> four_p(4, "P");
  // 120 P nodes; 300 R edges then 300 S edges, probabilities spread so that
  // the compiled comparison keeps and drops runs longer than its buffer.
  auto blocks = [] {
    std::vector<EdgeSpec> edges;
    for (std::uint32_t i = 0; i < 600; ++i) {
      edges.push_back({(i * 7) % 120, (i * 13 + 5) % 120, i < 300 ? "R" : "S", 0.2 + (i * 37 % 101) / 20.0,
                       0.2 + (i * 53 % 97) / 20.0});
    }
    return make_graph(std::vector<std::string>(120, "P"), edges);
  };
  struct Case {
    const char* what;
    std::function<BeliefGraph()> make;
    std::vector<ast::PatternItem> patterns;
    bool filtered;  // one pattern, prob(e) > 0.5 answered in the walk
    const char* roads;
  };
  const ast::PatternItem pr = pat("a", "P", "e", "R", "b", "P");
  const ast::PatternItem ps = pat("a", "P", "f", "S", "b", "P");
  const Case cases[] = {
      {"R edges before S, one label", [&] { return make_graph(four_p, {{0, 1, "R"}, {2, 3, "R"}, {1, 2, "S"}, {3, 0, "S"}}); },
       {pr}, false, "candidates.type-span labels.one-label"},
      {"S edges before R", [&] { return make_graph(four_p, {{1, 2, "S"}, {3, 3, "S"}, {0, 1, "R"}, {2, 3, "R"}}); },
       {pr, pat("a", "P", "f", "S", "a", "P")}, false, "labels.one-label"},
      {"S edges between R edges", [&] { return make_graph(four_p, {{0, 1, "R"}, {1, 2, "S"}, {2, 3, "R"}, {3, 0, "T"}}); },
       {pr}, false, "candidates.type-span labels.one-label"},
      {"a type no edge has", [&] { return make_graph(four_p, {{0, 1, "R"}, {1, 2, "S"}}); },
       {pat("a", "P", "e", "T", "b", "P"), ps}, false, "candidates.type-span labels.one-label"},
      {"two labels", [&] { return make_graph({"P", "Q", "P", "Q"}, {{0, 1, "R"}, {2, 2, "R"}, {1, 2, "S"}, {3, 0, "T"}}); },
       {pr, pat("b", "Q", "f", "S", "c", "P")}, false, "candidates.type-span"},
      {"an edge to a node that does not exist", [&] {
         BeliefGraph g = make_graph(four_p, {{0, 1, "R"}, {1, 2, "S"}});
         g.add_edge(NodeId(1), NodeId(9), "R", 1, 1);
         g.add_edge(NodeId(7), NodeId(1), "R", 1, 1);
         g.ensure_owned();
         return g;
       }, {pr}, false, "labels.one-label"},
      {"a pending node of the one label", [&] {
         BeliefGraph g = make_graph(four_p, {{0, 1, "R"}, {1, 2, "S"}});
         g.add_node("P", AttrMap{});
         g.add_edge(NodeId(4), NodeId(0), "R", 1, 1);
         return g;
       }, {pr}, false, ""},
      {"a node placed again under another label", [&] {
         BeliefGraph g = make_graph(four_p, {{0, 1, "R"}, {2, 1, "R"}, {2, 3, "R"}, {1, 2, "S"}});
         g.insert_node(graph::NodeData{graph::make_shared_str("Q"), AttrMap{}, NodeId(1)});
         g.ensure_owned();
         return g;
       }, {pr}, false, "candidates.type-span"},
      {"no node", [&] { return make_graph({}, {}); }, {pr}, false, ""},
      {"the compiled comparison, one label", blocks, {pr}, true, "candidates.type-span labels.one-label"},
      {"the compiled comparison, competing edges after the others", [&] {
         BeliefGraph g = blocks();
         for (std::uint32_t n = 0; n < 3; ++n) {
           auto post = graph::DirichletPosterior::make(std::vector<double>{1.0, 3.0});
           auto group = graph::CompetingEdgeGroup::make(graph::CompetingGroupId(n), NodeId(n), "R",
                                                        {NodeId(n + 1), NodeId(n + 2)}, std::move(*post));
           g.competing_groups_mut().insert_or_assign(std::move(*group));
           for (std::uint32_t k = 0; k < 2; ++k) {
             g.insert_edge({graph::EdgePosterior::competing(graph::CompetingGroupId(n), k), graph::make_shared_str("R"),
                            EdgeId(600 + 2 * n + k), NodeId(n), NodeId(n + 1 + k)});
           }
         }
         g.ensure_owned();
         return g;
       }, {pr}, true, "labels.one-label"},
      {"the compiled comparison, two labels", [&] {
         BeliefGraph g = blocks();
         g.insert_node(graph::NodeData{graph::make_shared_str("Q"), AttrMap{}, NodeId(5)});
         g.ensure_owned();
         return g;
       }, {pr}, true, "candidates.type-span"},
  };
  WalkProbFilter filter;
  filter.tests.push_back({ast::BinaryOp::Gt, 0.5, true});
  const char* roads[] = {"candidates.type-span", "labels.one-label"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BeliefGraph g = c.make();
    const WalkProbFilter* f = c.filtered ? &filter : nullptr;
    util::road_counts::reset();
    const std::string first = walk_outcome(g, c.patterns, f);
    const std::string open = walk_outcome(g, c.patterns, f);
    EXPECT_EQ(first, open);
    std::string taken;
    for (const char* road : roads) {
      if (util::road_counts::taken(road) == 0) continue;
      taken += taken.empty() ? road : std::string(" ") + road;
    }
    EXPECT_EQ(taken, c.roads);
    EXPECT_EQ(util::road_counts::taken("walk-filter.compiled") != 0, c.filtered);
    for (const char* road : roads) util::road_counts::close(road);
    const std::string closed = walk_outcome(g, c.patterns, f);
    // The general comparison loop, beside the compiled one.
    util::road_counts::close("walk-filter.compiled");
    const std::string tested = walk_outcome(g, c.patterns, f);
    util::road_counts::open_all();
    EXPECT_EQ(open, closed);
    EXPECT_EQ(open, tested);
  }
}

// The node tests' walk with its probability tests compiled keeps, drops and
// leaves unanswered what the tested loop does, in the same order: every
// combination of holds and decided bits at either end (node n's byte is
// n % 16), the probability tests with none, one or two comparisons, runs
// of kept candidates longer than the walk's buffer, and ends beyond the
// bits (asked in full, so unanswered) between them.
TEST(PatternCandidates, TheCompiledNodeTestsKeepWhatTheTestedLoopKeeps) {
  std::vector<EdgeSpec> edges;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    edges.push_back({(i * 7) % 120, (i * 13 + 5) % 120, "R", 0.2 + (i * 37 % 101) / 20.0, 0.2 + (i * 53 % 97) / 20.0});
  }
  const BeliefGraph g = make_graph(std::vector<std::string>(120, "P"), edges);
  std::vector<std::uint8_t> bits(100);
  for (std::size_t n = 0; n < bits.size(); ++n) bits[n] = static_cast<std::uint8_t>(n % 16);
  // Every node holds at both ends: kept runs as long as the probability
  // tests hold.
  const std::vector<std::uint8_t> all_hold(120, 0xf);
  using Test = WalkProbFilter::Test;
  const std::vector<std::vector<Test>> tests = {
      {}, {{ast::BinaryOp::Gt, 0.5, true}}, {{ast::BinaryOp::Le, 0.7, false}, {ast::BinaryOp::Ne, 0.4, true}}};
  for (const std::vector<std::uint8_t>* node_bits : {&std::as_const(bits), &all_hold}) {
    for (const std::vector<Test>& t : tests) {
      SCOPED_TRACE(std::to_string(t.size()) + " tests, " + std::to_string(node_bits->size()) + " bytes");
      WalkProbFilter filter;
      for (const Test& test : t) filter.tests.push_back(test);
      filter.node_tests.push_back({0, ast::BinaryOp::Gt, 0.0, true, false});  // read through the bits only
      filter.node_bits = *node_bits;
      util::road_counts::reset();
      const std::string compiled = walk_outcome(g, {pat("a", "P", "e", "R", "b", "P")}, &filter);
      EXPECT_NE(util::road_counts::taken("walk-filter.compiled-bits"), 0u);
      util::road_counts::close("walk-filter.compiled-bits");
      const std::string tested = walk_outcome(g, {pat("a", "P", "e", "R", "b", "P")}, &filter);
      util::road_counts::open_all();
      EXPECT_EQ(compiled, tested);
    }
  }
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
