// The prune_edges and snapshot steps through apply_transform, with a
// scripted evaluator that records which edges it was asked about.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/engine/compiled_program.hpp"
#include "core/engine/flow_exec/flow_expr_evaluator.hpp"
#include "core/engine/flow_exec/transforms.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using graph::EdgeId;
using graph::NodeId;

// Answers each edge's predicate from a table (0 when absent) and records
// the order of the requests and the labels it was given.
class ScriptedEvaluator final : public FlowExprEvaluator {
 public:
  std::map<std::uint32_t, errors::ExecResult<double>> answers;
  std::vector<std::uint32_t> asked;
  std::vector<std::string> where;

  errors::ExecResult<double> eval_metric_expr(std::string_view, std::string_view, const expr::ExprIR&,
                                              const graph::BeliefGraph&, const metrics::MetricRegistry&,
                                              const metrics::MetricVariables&) override {
    return util::fail(errors::ExecError::internal("not a metric test"));
  }
  errors::ExecResult<double> eval_prune_predicate(std::string_view flow, std::string_view graph_name,
                                                  std::uint64_t position, const expr::ExprIR&,
                                                  const graph::BeliefGraph&, EdgeId edge) override {
    asked.push_back(edge.value);
    where.push_back(std::string(flow) + "/" + std::string(graph_name) + "#" + std::to_string(position));
    auto it = answers.find(edge.value);
    return it == answers.end() ? errors::ExecResult<double>(0.0) : it->second;
  }
};

// Edges stored out of id order: ids 7, 3, 5 of type k, then id 1 of type j.
graph::BeliefGraph shuffled_graph() {
  graph::BeliefGraph g;
  for (int i = 0; i < 3; ++i) g.add_node("N", {});
  auto edge = [&](std::uint32_t id, const char* type) {
    g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1.0, 1.0),
                                  graph::make_shared_str(type), EdgeId(id), NodeId(id % 3),
                                  NodeId((id + 1) % 3)});
  };
  edge(7, "k");
  edge(3, "k");
  edge(5, "k");
  edge(1, "j");
  g.ensure_owned();
  return g;
}

std::vector<std::uint32_t> edge_ids(const graph::BeliefGraph& g) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < g.base().edge_count(); ++i) out.push_back(g.base().edge_at(i).id.value);
  std::ranges::sort(out);
  return out;
}

struct Fixture {
  std::shared_ptr<const CompiledProgram> program = CompiledProgram::build(ast::ProgramAst{});
  FlowResult result;
  ApplyContext context{*program, {}, "F", "g", result, 2};
};

flow::TransformIR prune(const char* type) {
  return flow::TransformIR::PruneEdges{type, expr::ExprIR::boolean(true)};
}

TEST(PruneEdgesStep, AsksInIdOrderRemovesNonZeroAndNanKeepsZeroOfEitherSign) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::map<std::uint32_t, double> values;
    std::vector<std::uint32_t> left;
  };
  const std::vector<Case> cases = {
      {"all zero keeps everything", {}, {1, 3, 5, 7}},
      {"non-zero removes", {{3, 1.0}, {7, -2.5}}, {1, 5}},
      {"NaN removes", {{5, nan}}, {1, 3, 7}},
      {"negative zero keeps", {{3, -0.0}, {5, 0.0}, {7, 1e-300}}, {1, 3, 5}},
  };
  {
    // The base keeps insertion order, so id order must come from sorting.
    const graph::BeliefGraph g = shuffled_graph();
    std::vector<std::uint32_t> stored;
    for (std::size_t i = 0; i < g.base().edge_count(); ++i) stored.push_back(g.base().edge_at(i).id.value);
    ASSERT_EQ(stored, (std::vector<std::uint32_t>{7, 3, 5, 1}));
  }
  for (const auto& c : cases) {
    Fixture f;
    ScriptedEvaluator ev;
    for (auto [id, v] : c.values) ev.answers.insert_or_assign(id, errors::ExecResult<double>(v));
    auto out = apply_transform(prune("k"), shuffled_graph(), f.context, ev);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message;
    EXPECT_EQ(edge_ids(*out), c.left) << c.what;
    EXPECT_EQ(ev.asked, (std::vector<std::uint32_t>{3, 5, 7})) << c.what;
    EXPECT_EQ(ev.where.front(), "F/g#2") << c.what;
  }
}

TEST(PruneEdgesStep, FirstFailureInIdOrderEndsTheStep) {
  Fixture f;
  ScriptedEvaluator ev;
  ev.answers.insert_or_assign(3, util::fail(errors::ExecError::validation("bad 3")));
  ev.answers.insert_or_assign(7, util::fail(errors::ExecError::validation("bad 7")));
  auto out = apply_transform(prune("k"), shuffled_graph(), f.context, ev);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), errors::ExecError::validation("bad 3"));
  EXPECT_EQ(ev.asked, (std::vector<std::uint32_t>{3}));
}

TEST(PruneEdgesStep, TypeWithoutEdgesKeepsEveryEdgeAndAsksNothing) {
  Fixture f;
  ScriptedEvaluator ev;
  auto out = apply_transform(prune("none"), shuffled_graph(), f.context, ev);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(edge_ids(*out), (std::vector<std::uint32_t>{1, 3, 5, 7}));
  EXPECT_TRUE(ev.asked.empty());
}

TEST(SnapshotStep, SavesACompactedCopyLaterSnapshotOfANameWinsInputGoesOn) {
  Fixture f;
  ScriptedEvaluator ev;
  graph::BeliefGraph g = shuffled_graph();
  ASSERT_TRUE(g.observe_edge(EdgeId(3), true).has_value());
  ASSERT_EQ(g.deltas().size(), 1u);

  auto out = apply_transform(flow::TransformIR::Snapshot{"s"}, g, f.context, ev);
  ASSERT_TRUE(out.has_value());
  // The pipeline goes on with the input as it was, pending change included.
  EXPECT_TRUE(out->shares_base_with(g));
  EXPECT_EQ(out->deltas().size(), 1u);
  const auto& saved = f.result.snapshots.at("s");
  EXPECT_TRUE(saved.deltas().empty());
  EXPECT_EQ(saved.get_edge_posterior_with_deltas(EdgeId(3)), g.get_edge_posterior_with_deltas(EdgeId(3)));

  // Changing the pipeline's graph later does not reach the saved copy; a
  // second snapshot of the name replaces it.
  ASSERT_TRUE(out->observe_edge(EdgeId(5), false).has_value());
  EXPECT_EQ(f.result.snapshots.at("s").get_edge_posterior_with_deltas(EdgeId(5)),
            g.get_edge_posterior_with_deltas(EdgeId(5)));
  ASSERT_TRUE(apply_transform(flow::TransformIR::Snapshot{"s"}, *out, f.context, ev).has_value());
  EXPECT_EQ(f.result.snapshots.size(), 1u);
  EXPECT_EQ(f.result.snapshots.at("s").get_edge_posterior_with_deltas(EdgeId(5)),
            out->get_edge_posterior_with_deltas(EdgeId(5)));
}

TEST(ApplyRulesetStep, EachRuleRunsOnThePreviousOutputUnknownNameFailsAfterEarlierRules) {
  auto program = testing::compile(testing::kModel + testing::kMainFlow);
  auto g0 = build_program_evidence_graph("ev", *program);
  ASSERT_TRUE(g0.has_value());
  FlowResult result;
  ApplyContext context{*program, {}, "F", "g", result, 2};
  ScriptedEvaluator ev;

  // nudge moves every x up by one: twice in a row moves it by two.
  auto twice = apply_transform(flow::TransformIR::ApplyRuleset{{"nudge", "nudge"}}, *g0, context, ev);
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  for (std::uint32_t n = 0; n < 3; ++n) {
    auto before = g0->expectation(NodeId(n), "x");
    auto after = twice->expectation(NodeId(n), "x");
    ASSERT_TRUE(before.has_value() && after.has_value());
    EXPECT_EQ(*after, *before + 1.0 + 1.0) << n;
  }
  ASSERT_EQ(result.intervention_audit.size(), 2u);
  EXPECT_EQ(result.intervention_audit[0].transform, "apply_ruleset#2[0]");
  EXPECT_EQ(result.intervention_audit[1].transform, "apply_ruleset#2[1]");
  EXPECT_EQ(result.intervention_audit[1].audit.rule, "nudge");
  EXPECT_EQ(result.intervention_audit[1].audit.matches, 3u);

  result.intervention_audit.clear();
  auto failed = apply_transform(flow::TransformIR::ApplyRuleset{{"lift", "nope", "nudge"}}, *g0, context, ev);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), errors::ExecError::internal("unknown rule 'nope' in ruleset"));
  ASSERT_EQ(result.intervention_audit.size(), 1u);
  EXPECT_EQ(result.intervention_audit[0].audit.rule, "lift");

  // An empty ruleset hands on the input and records nothing.
  result.intervention_audit.clear();
  auto empty = apply_transform(flow::TransformIR::ApplyRuleset{{}}, *g0, context, ev);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->shares_base_with(*g0));
  EXPECT_TRUE(result.intervention_audit.empty());
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
