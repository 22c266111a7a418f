// A fixpoint pass measures its change by the values its actions touched;
// the full comparison of the graph before and after the pass
// (compute_max_change) is the reference. Random graphs and rules: each
// recorded pass gives the reference's measure bit for bit, and a whole
// fixpoint run gives what passes on copies compared in full give (the same
// graph, audit and error), pending changes of the input graph included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/actions/max_change.hpp"
#include "core/engine/rule_exec/actions/pass_changes.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "rule_graph_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using namespace testing;

// Fixpoint mode as it ran before passes were recorded: every pass on a copy
// of the graph, compared with it in full.
errors::ExecResult<RuleRunResult> reference_fixpoint(const BeliefGraph& graph, const ast::RuleDef& rule) {
  BeliefGraph current = graph;
  for (std::size_t pass = 0; pass < kMaxFixpointPasses; ++pass) {
    NIVOREL_ASSIGN_OR_RETURN(RuleRunResult next, run_rule_for_each_with_globals_audit(current, rule, {}));
    next.audit.mode = "fixpoint";
    if (compute_max_change(current, next.graph) < kFixpointTolerance) return next;
    current = std::move(next.graph);
  }
  return errors::fail(errors::Execution, msg::kNoConvergence, rule.name, kMaxFixpointPasses);
}

// Every number of the graph, bit for bit, as compaction leaves it, after
// the number of its pending changes.
std::vector<std::uint64_t> bits(BeliefGraph g) {
  std::vector<std::uint64_t> out{g.deltas().size()};
  g.ensure_owned();
  const auto& base = g.base();
  for (std::size_t i = 0; i < base.node_count(); ++i) {
    const auto node = base.node_at(i);
    out.push_back(node.id().value);
    node.for_each_attr([&](std::string_view, const GaussianPosterior& p) {
      out.push_back(std::bit_cast<std::uint64_t>(p.mean));
      out.push_back(std::bit_cast<std::uint64_t>(p.precision));
    });
  }
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    const auto edge = base.edge_at(i);
    out.push_back(edge.id.value);
    if (const auto* b = edge.posterior.as_independent()) {
      out.push_back(std::bit_cast<std::uint64_t>(b->alpha));
      out.push_back(std::bit_cast<std::uint64_t>(b->beta));
    }
  }
  return out;
}

struct RandomCase {
  std::mt19937 rng;
  explicit RandomCase(unsigned seed) : rng(seed) {}

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  // A mean: mostly ordinary, sometimes NaN or infinite (differences of
  // these are NaN, which the measure skips).
  double mean() {
    switch (below(20)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return std::numeric_limits<double>::infinity();
      default:
        return uniform(-4, 4);
    }
  }

  // P, Q and T nodes with x and y; R and S edges between them, compacted.
  // With `pending`, changes the graph then keeps in its log: only edges'
  // Beta parameters (which a recorded pass may start from), or also new
  // nodes and edges and logged attribute values.
  BeliefGraph graph(int pending) {
    BeliefGraph g;
    const std::size_t nodes = 2 + below(30);
    const char* labels[] = {"P", "Q", "T"};
    for (std::size_t i = 0; i < nodes; ++i) {
      g.add_node(labels[below(3)], AttrMap{{"x", GaussianPosterior{mean(), uniform(0.5, 3)}},
                                          {"y", GaussianPosterior{mean(), uniform(0.5, 3)}}});
    }
    const std::size_t edges = below(3 * nodes);
    for (std::size_t j = 0; j < edges; ++j) {
      g.add_edge(NodeId(static_cast<std::uint32_t>(below(nodes))), NodeId(static_cast<std::uint32_t>(below(nodes))),
                 below(2) ? "R" : "S", uniform(0.5, 5), uniform(0.5, 5));
    }
    g.ensure_owned();
    if (pending >= 1 && edges > 0) {
      for (int k = 0; k < 3; ++k) (void)g.observe_edge(EdgeId(static_cast<std::uint32_t>(below(edges))), below(2));
    }
    if (pending >= 2) {
      (void)g.set_expectation(NodeId(static_cast<std::uint32_t>(below(nodes))), "x", mean());
      const NodeId added = g.add_node("P", AttrMap{{"x", GaussianPosterior{1, 1}}, {"y", GaussianPosterior{2, 1}}});
      g.add_edge(added, NodeId(0), "R", 2, 1);
    }
    return g;
  }

  // A rule whose passes change means and edges in several ways: contracting
  // towards a fixed point, stopping once a where clause fails, or never.
  // Its body is kBodies[body].
  std::size_t body = 0;
  std::string rule() {
    const std::string c = std::to_string(uniform(-2, 2));
    const std::string t = std::to_string(uniform(0.05, 0.6));
    const std::string k = std::to_string(uniform(-1, 3));
    const std::string bodies[] = {
        "(a:P)-[e:R]->(b:Q) => { non_bayesian_nudge b.x to E[a.x] * 0.5 + " + c + " }",
        "(a:P)-[e:R]->(b:P) => { non_bayesian_nudge b.x to E[a.x] * 0.25 + E[b.x] * 0.5 + " + c + " }",
        "(a:Q)-[e:S]->(b:T) where E[b.y] < " + k + " => { non_bayesian_nudge b.y to E[b.y] + 0.25 }",
        "(a:P)-[e:R]->(b:Q) where prob(e) > " + t + " => { suppress e weight = 0.5 }",
        "(a:T)-[e:S]->(b:P) where prob(e) > " + t + " => { delete e confidence = low; "
        "non_bayesian_nudge b.y to E[b.y] * 0.5 }",
        "(a:P)-[e:R]->(b:Q) => { let m = E[a.x] * 0.5; b.y ~= m (precision = 2); "
        "non_bayesian_nudge b.x to m + " + c + "; non_bayesian_nudge b.x to E[b.x] * 0.5 }",
        "pattern (a:Q)-[e:R]->(b:P), (b:P)-[f:S]->(d:T) where prob(f) > " + t + " action { suppress f; "
        "non_bayesian_nudge d.x to E[b.x] * 0.5 + " + c + " }",
        "for (v: T) => { non_bayesian_nudge v.x to E[v.x] + " + c + " }",
    };
    body = below(std::size(bodies));
    return "rule r on M { " + bodies[body] + " mode: fixpoint }";
  }
};

std::string outcome_of(const errors::ExecResult<RuleRunResult>& r) {
  if (!r) return "error " + r.error().message;
  return "audit " + std::to_string(r->audit.matches) + " " + r->audit.mode;
}

// By body of RandomCase::rule: the roads its recorded passes take, over
// all the seeds below (where and action roads, and the give-ups).
constexpr const char* kBodyRoads[] = {
    "where.none actions.batches actions.batch-gave-up",  // infinite and NaN means refused in batches
    "where.none actions.batches actions.batch-gave-up",
    "where.memo actions.batches",
    "where.in-walk actions.graph",
    "where.in-walk actions.graph",
    "where.none actions.direct",
    "where.narrowed actions.graph",
    "where.none actions.batches actions.batch-gave-up",
};
constexpr const char* kPassRoads[] = {
    "where.none",          "where.memo",        "where.per-row",       "where.batch-rows",
    "where.in-walk",       "where.in-walk-rows",  "where.narrowed",      "where.narrowed-rows", "where.batch-gave-up", "where.second-join",
    "actions.graph",       "actions.direct",    "actions.batches",     "actions.batch-gave-up",
    "actions.match-alone",
};

TEST(FixpointChange, RecordedPassMeasuresWhatTheFullComparisonMeasures) {
  std::set<std::string> taken[std::size(kBodyRoads)];
  for (unsigned seed = 0; seed < 300; ++seed) {
    RandomCase random(seed);
    const BeliefGraph start = random.graph(static_cast<int>(seed % 2));
    const std::string source = random.rule();
    const ast::RuleDef rule = compile_rule(source);
    // A few passes in a row, each measured both ways.
    BeliefGraph current = start;
    for (int pass = 0; pass < 4; ++pass) {
      PassChanges changes;
      util::road_counts::reset();
      auto next = run_recorded_pass(current, rule, {}, changes);
      for (const char* tag : kPassRoads) {
        if (util::road_counts::taken(tag) != 0) taken[random.body].insert(tag);
      }
      if (!next) break;  // an update refused: nothing to measure
      const double reference = compute_max_change(current, next->graph);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(changes.max_change(next->graph)),
                std::bit_cast<std::uint64_t>(reference))
          << "seed " << seed << " pass " << pass << ": " << source;
      current = std::move(next->graph);
    }
  }
  for (std::size_t body = 0; body < std::size(kBodyRoads); ++body) {
    std::string roads;
    for (const char* tag : kPassRoads) {
      if (!taken[body].contains(tag)) continue;
      if (!roads.empty()) roads += ' ';
      roads += tag;
    }
    EXPECT_EQ(roads, kBodyRoads[body]) << "body " << body;
  }
}

TEST(FixpointChange, FixpointRunsAsPassesOnCopiesComparedInFull) {
  int converged = 0;
  util::road_counts::reset();
  for (unsigned seed = 0; seed < 200; ++seed) {
    RandomCase random(1000 + seed);
    const BeliefGraph start = random.graph(static_cast<int>(seed % 3));
    const std::string source = random.rule();
    const ast::RuleDef rule = compile_rule(source);
    auto got = run_rule_with_globals_audit(start, rule, {});
    auto want = reference_fixpoint(start, rule);
    ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << seed << ": " << source << "\n"
                                                 << outcome_of(got) << " / " << outcome_of(want);
    if (!got) {
      EXPECT_EQ(got.error(), want.error()) << "seed " << seed << ": " << source;
      continue;
    }
    ++converged;
    EXPECT_EQ(got->audit, want->audit) << "seed " << seed << ": " << source;
    EXPECT_EQ(bits(got->graph), bits(want->graph)) << "seed " << seed << ": " << source;
  }
  EXPECT_GT(converged, 100);  // the table is not all refusals and runaways
  // Graphs with only edge posteriors pending measure each pass by what its
  // actions touched; the others (seed % 3 == 2) compare a copy in full.
  EXPECT_NE(util::road_counts::taken("fixpoint-change.recorded"), 0u);
  EXPECT_NE(util::road_counts::taken("fixpoint-change.compared"), 0u);
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
