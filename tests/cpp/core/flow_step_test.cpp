// The prune_edges, snapshot and apply_ruleset steps through apply_transform:
// which edges a predicate removes, in which order candidates are decided,
// what a snapshot saves, and how a ruleset chains its rules.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/engine/flow_exec/apply_transform.hpp"
#include "core/engine/flow_exec/evidence_graph.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using graph::EdgeId;
using graph::NodeId;

// Edges stored out of id order: ids 7, 3, 5 of type k, then id 1 of type j.
// Each edge's Beta(alpha, 1) comes from `alpha` (1 when absent), so its
// probability is alpha / (alpha + 1).
graph::BeliefGraph shuffled_graph(const std::map<std::uint32_t, double>& alpha = {}) {
  graph::BeliefGraph g;
  for (int i = 0; i < 3; ++i) g.add_node("N", {});
  auto edge = [&](std::uint32_t id, const char* type) {
    auto it = alpha.find(id);
    g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(it == alpha.end() ? 1.0 : it->second, 1.0),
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
  ApplyContext context{{}, "F", "g", result, 2};
};

// A step and its plan (rules resolved in `program`).
struct Step {
  flow::TransformIR transform;
  StepPlan plan;
  Step(flow::TransformIR t, const CompiledProgram& program) : transform(std::move(t)) {
    plan = build_step_plan(transform, [&](std::string_view name) { return program.last_rule_def(name); });
  }
  Step(const Step&) = delete;
};

flow::TransformIR prune(const char* type, const std::string& predicate) {
  auto program = parser::parse_program("flow F on M { metric m = " + predicate + " }");
  EXPECT_TRUE(program.has_value()) << predicate;
  return flow::TransformIR::PruneEdges{type, expr::ExprIR::from(program->flows.at(0).metrics.at(0).expr)};
}

TEST(PruneEdgesStep, RemovesNonZeroKeepsZeroOfEitherSign) {
  struct Case {
    const char* what;
    const char* predicate;
    std::map<std::uint32_t, double> alpha;
    std::vector<std::uint32_t> left;
  };
  const std::vector<Case> cases = {
      {"all zero keeps everything", "prob(edge) > 0.6", {}, {1, 3, 5, 7}},
      {"non-zero removes", "prob(edge) > 0.6", {{3, 3.0}, {7, 3.0}}, {1, 5}},
      {"negative zero keeps", "-(prob(edge) > 0.6)", {{7, 3.0}}, {1, 3, 5}},
      {"a value next to zero removes", "prob(edge) - 0.5", {{3, 1.0000000000000002}}, {1, 5, 7}},
      {"only edges of the type are candidates", "true", {}, {1}},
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
    const Step step(prune("k", c.predicate), *f.program);
    auto out = apply_transform(step.plan, shuffled_graph(c.alpha), f.context);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message;
    EXPECT_EQ(edge_ids(*out), c.left) << c.what;
  }
}

TEST(PruneEdgesStep, FirstFailureInIdOrderEndsTheStep) {
  // Every candidate fails (no weight), each naming its own edge: the one
  // reported is the smallest id, though the base stores edge 7 first.
  Fixture f;
  const Step step(prune("k", "weight(edge)"), *f.program);
  const graph::BeliefGraph g = shuffled_graph();
  auto out = apply_transform(step.plan, g, f.context);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), g.edge_weight_expectation(EdgeId(3)).error());
  EXPECT_NE(out.error(), g.edge_weight_expectation(EdgeId(7)).error());
}

TEST(PruneEdgesStep, TypeWithoutEdgesKeepsEveryEdgeAndEvaluatesNothing) {
  Fixture f;
  const Step step(prune("none", "weight(edge)"), *f.program);
  auto out = apply_transform(step.plan, shuffled_graph(), f.context);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(edge_ids(*out), (std::vector<std::uint32_t>{1, 3, 5, 7}));
}

TEST(SnapshotStep, SavesACompactedCopyLaterSnapshotOfANameWinsInputGoesOn) {
  Fixture f;
  const Step snap(flow::TransformIR::Snapshot{"s"}, *f.program);
  graph::BeliefGraph g = shuffled_graph();
  ASSERT_TRUE(g.observe_edge(EdgeId(3), true).has_value());
  ASSERT_EQ(g.deltas().size(), 1u);

  auto out = apply_transform(snap.plan, g, f.context);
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
  ASSERT_TRUE(apply_transform(snap.plan, *out, f.context).has_value());
  EXPECT_EQ(f.result.snapshots.size(), 1u);
  EXPECT_EQ(f.result.snapshots.at("s").get_edge_posterior_with_deltas(EdgeId(5)),
            out->get_edge_posterior_with_deltas(EdgeId(5)));
}

TEST(ApplyRulesetStep, EachRuleRunsOnThePreviousOutputUnknownNameFailsAfterEarlierRules) {
  auto program = testing::compile(testing::kModel + testing::kMainFlow);
  auto g0 = build_program_evidence_graph("ev", *program);
  ASSERT_TRUE(g0.has_value());
  FlowResult result;
  ApplyContext context{{}, "F", "g", result, 2};

  // nudge moves every x up by one: twice in a row moves it by two.
  const Step nudge_twice(flow::TransformIR::ApplyRuleset{{"nudge", "nudge"}}, *program);
  auto twice = apply_transform(nudge_twice.plan, *g0, context);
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
  const Step with_unknown(flow::TransformIR::ApplyRuleset{{"lift", "nope", "nudge"}}, *program);
  auto failed = apply_transform(with_unknown.plan, *g0, context);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), errors::ExecError::internal("unknown rule 'nope' in ruleset"));
  ASSERT_EQ(result.intervention_audit.size(), 1u);
  EXPECT_EQ(result.intervention_audit[0].audit.rule, "lift");

  // An empty ruleset hands on the input and records nothing.
  result.intervention_audit.clear();
  const Step none(flow::TransformIR::ApplyRuleset{{}}, *program);
  auto empty = apply_transform(none.plan, *g0, context);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->shares_base_with(*g0));
  EXPECT_TRUE(result.intervention_audit.empty());
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
