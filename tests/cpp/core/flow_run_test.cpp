// Whole flows run from source on both roads: records and their labels,
// graphs, snapshots, exports, metrics, priors, which duplicate declaration
// wins, and the failures of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/roads.hpp"
#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "core/engine/model_selection/model_selection.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using errors::ExecErrorKind;
using testing::compile;
using testing::describe;

const FlowResult& ok(const errors::ExecResult<FlowResult>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message;
  static const FlowResult empty;
  return r.has_value() ? *r : empty;
}

std::vector<std::string> labels(const FlowResult& r) {
  std::vector<std::string> out;
  for (const auto& a : r.intervention_audit) out.push_back(a.graph + " " + a.transform + " " + a.audit.rule);
  for (const auto& d : r.inference_diagnostics) out.push_back(d.graph + " " + d.transform);
  return out;
}

TEST(FlowRun, WholeFlowLeavesItsRecordsGraphsSnapshotsMetricsAndExports) {
  auto program = compile(testing::kModel + testing::kMainFlow);
  auto run = run_flow(program, "Main");
  const FlowResult& r = ok(run);

  // Positions count the optimized pipeline: in g2 the constantly false
  // prune step is gone and the one-rule ruleset is an apply_rule.
  EXPECT_EQ(labels(r), (std::vector<std::string>{
                           "g1 apply_ruleset#0[0] lift", "g1 apply_ruleset#0[1] nudge",
                           "g2 apply_rule#0 lift", "g1 infer_beliefs#3", "g2 infer_beliefs#1",
                           "g3 infer_beliefs#0"}));
  for (const auto& a : r.intervention_audit) EXPECT_EQ(a.flow, "Main");
  EXPECT_EQ(r.intervention_audit[0].audit.mode, "for_each");
  for (const auto& d : r.inference_diagnostics) {
    EXPECT_EQ(d.algorithm, "loopy_sum_product");
    EXPECT_EQ(d.max_iterations, 32u);
  }

  ASSERT_EQ(r.graphs.size(), 5u);
  EXPECT_EQ(r.graphs.at("g0").base().edge_count(), 4u);
  // c->a was seen absent twice (probability 0.25): pruned from g1 only.
  EXPECT_EQ(r.graphs.at("g1").base().edge_count(), 3u);
  EXPECT_FALSE(r.graphs.at("g1").edge(graph::EdgeId(3)).has_value());
  EXPECT_EQ(r.graphs.at("g2").base().edge_count(), 4u);

  // The snapshot holds the graph after the rules, before pruning.
  ASSERT_EQ(r.snapshots.size(), 1u);
  EXPECT_EQ(r.snapshots.at("after_rules").base().edge_count(), 4u);
  EXPECT_TRUE(r.snapshots.at("after_rules").deltas().empty());

  // The selection is a copy of the winner; the candidates stay.
  const std::vector<model_selection::ModelCandidate> candidates = {
      {"g2", &r.graphs.at("g2")}, {"g3", &r.graphs.at("g3")}};
  auto best = model_selection::select_best_graph(candidates, true);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(describe(r.graphs.at("best")), describe(r.graphs.at(best->first)));

  ASSERT_EQ(r.exports.size(), 2u);
  EXPECT_EQ(describe(r.exports.at("best")), describe(r.graphs.at("best")));
  EXPECT_EQ(describe(r.exports.at("raw")), describe(r.graphs.at("g0")));

  EXPECT_EQ(r.metrics.at("n"), 3.0);
  EXPECT_EQ(r.metric_exports.at("count"), 3.0);
  EXPECT_EQ(r.metric_exports.at("total"), r.metrics.at("total"));
}

TEST(FlowRun, PriorServesGraphsAndMetricsAndItsExportsAreCarriedUnder) {
  auto program = compile(testing::kModel + testing::kMainFlow + testing::kChainedFlows);
  auto first = run_flow(program, "Main");
  const FlowResult& prior = ok(first);

  auto second = run_flow(program, "Next", &prior);
  const FlowResult& r = ok(second);
  EXPECT_EQ(describe(r.graphs.at("h")), describe(prior.exports.at("best")));
  // Only a snapshot of that name: the snapshot serves.
  EXPECT_EQ(describe(r.graphs.at("s")), describe(prior.snapshots.at("after_rules")));
  // The flow's own export over the prior's, the prior's other exports kept.
  EXPECT_EQ(r.metric_exports.at("count"), 4.0);
  EXPECT_EQ(r.metric_exports.at("total"), prior.metric_exports.at("total"));
  // Nothing else of the prior is carried over.
  EXPECT_TRUE(r.intervention_audit.empty());
  EXPECT_TRUE(r.snapshots.empty());
  EXPECT_EQ(r.exports.size(), 0u);

  // Without the prior, from_graph has nothing to read.
  auto alone = run_flow(program, "Next");
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().kind, ExecErrorKind::Internal);
  EXPECT_EQ(alone.error().message, "graph 'best' not found in prior flow exports or snapshots");
}

TEST(FlowRun, FlowWithoutGraphsReturnsAnEmptyResultWithThePriorsMetricExports) {
  auto program = compile(testing::kModel + testing::kMainFlow + testing::kNoGraphFlows);
  auto empty = run_flow(program, "Empty");
  const FlowResult& r = ok(empty);
  EXPECT_EQ(describe(r), describe(FlowResult{}));

  FlowResult prior;
  prior.metric_exports["a"] = 1.5;
  auto with_prior = run_flow(program, "Empty", &prior);
  EXPECT_EQ(ok(with_prior).metric_exports, prior.metric_exports);
}

TEST(FlowRun, MetricsWithoutGraphsStillFail) {
  auto program = testing::build_unchecked(testing::kModel + testing::kNoGraphFlows);
  for (const char* flow : {"OnlyMetric", "OnlyImport", "OnlyMetricExport"}) {
    auto r = run_flow(program, flow);
    ASSERT_FALSE(r.has_value()) << flow;
    EXPECT_EQ(r.error().kind, ExecErrorKind::Internal) << flow;
    EXPECT_EQ(r.error().message, "no graphs defined for metric evaluation") << flow;
  }
}

TEST(FlowRun, FirstFlowLastEvidenceBlockAndLastRuleOfANameWin) {
  auto program = compile(testing::kModel + testing::kDuplicates);
  auto run = run_flow(program, "Dup");
  const FlowResult& r = ok(run);
  // The first flow Dup exports under "first".
  ASSERT_EQ(r.exports.size(), 1u);
  ASSERT_TRUE(r.exports.contains("first"));
  // The last block named twice has two edges.
  EXPECT_EQ(r.graphs.at("g").base().edge_count(), 2u);
  // The last rule named twice sets x to 5 on every node.
  const auto& h = r.graphs.at("h");
  for (std::uint32_t n = 0; n < 3; ++n) {
    auto x = h.expectation(graph::NodeId(n), "x");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(*x, 5.0) << n;
  }
}

struct FailCase {
  const char* what;
  std::string source;
  const char* flow;
  std::string message;
};

TEST(FlowRun, RunFailuresAndTheirMessages) {
  const std::vector<FailCase> cases = {
      {"unknown flow", testing::kModel + testing::kMainFlow, "Nope", "unknown flow 'Nope'"},
      {"duplicate graph", testing::kModel + "flow F on M { graph g = from_evidence ev graph g = from_evidence ev }",
       "F", "duplicate graph name 'g' in flow 'F'"},
      {"pipeline without its start",
       testing::kModel + "flow F on M { graph p = nowhere |> infer_beliefs }", "F",
       "unable to resolve graph execution order in flow 'F'; unresolved: p"},
      {"unknown evidence", testing::kModel + "flow F on M { graph g = from_evidence nope }", "F",
       "unknown evidence 'nope'"},
      {"unknown rule", testing::kModel + "flow F on M { graph g = from_evidence ev graph h = g |> apply_rule nope }",
       "F", "unknown rule 'nope'"},
      {"unknown rule in a ruleset",
       testing::kModel + "flow F on M { graph g = from_evidence ev graph h = g |> apply_ruleset { lift, nope } }",
       "F", "unknown rule 'nope' in ruleset"},
      {"export of an undeclared graph",
       testing::kModel + "flow F on M { graph g = from_evidence ev export ghost as \"x\" }", "F",
       "unknown graph 'ghost' in export"},
  };
  for (const auto& c : cases) {
    auto program = testing::build_unchecked(c.source);
    auto r = run_flow(program, c.flow);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, ExecErrorKind::Internal) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

// A pipeline changes the base of its start graph in place only when nothing
// after it reads that graph; whatever reads it later sees it unchanged, and
// every pipeline from it starts from the evidence as built. The reference
// exports both graphs, so there the rule works on a copy.
TEST(FlowRun, APipelineTakesItsStartGraphOnlyWhenNothingReadsItLater) {
  const std::string reference =
      "flow Ref on M { graph g0 = from_evidence ev graph h = g0 |> apply_rule nudge "
      "export g0 as \"g\" export h as \"h\" }";
  struct Case {
    const char* what;
    const char* body;  // after `graph g0 = from_evidence ev`
    bool g0_listed;    // still among the result's graphs
  };
  const std::vector<Case> cases = {
      {"read by nothing after", "graph h = g0 |> apply_rule nudge export h as \"h\"", false},
      {"exported", "graph h = g0 |> apply_rule nudge export h as \"h\" export g0 as \"g\"", true},
      {"a second pipeline, declared first",
       "graph h2 = g0 |> apply_rule nudge graph h = g0 |> apply_rule nudge "
       "export h as \"h\" export h2 as \"h2\"",
       false},
      {"a metric on it", "graph h = g0 |> apply_rule nudge metric s on g0 = nodes(P) |> sum(by = E[node.x]) "
       "export h as \"h\" export_metric s as \"s\"", true},
      {"a metric on the last declared graph",
       "graph h = g0 |> apply_rule nudge graph last = g0 |> snapshot \"s\" "
       "metric s = nodes(P) |> sum(by = E[node.x]) export h as \"h\" export_metric s as \"s\"",
       false},
      {"a model selection declared before the pipeline",
       "graph best = select_model { g0, h } by edge_bic graph h = g0 |> apply_rule nudge "
       "export h as \"h\"",
       true},
  };
  auto program = compile(testing::kModel + reference + "\n");
  auto ref_run = run_flow(program, "Ref");
  const FlowResult& ref = ok(ref_run);
  const std::string g0 = describe(ref.exports.at("g"));
  const std::string h = describe(ref.exports.at("h"));
  ASSERT_NE(g0, h);
  for (const auto& c : cases) {
    auto p = compile(testing::kModel + "flow F on M { graph g0 = from_evidence ev " + c.body + " }\n");
    auto run = run_flow(p, "F");
    const FlowResult& r = ok(run);
    EXPECT_EQ(r.graphs.contains("g0"), c.g0_listed) << c.what;
    if (r.graphs.contains("g0")) {
      EXPECT_EQ(describe(r.graphs.at("g0")), g0) << c.what;
    }
    if (r.exports.contains("g")) {
      EXPECT_EQ(describe(r.exports.at("g")), g0) << c.what;
    }
    EXPECT_EQ(describe(r.exports.at("h")), h) << c.what;
    if (r.exports.contains("h2")) {
      EXPECT_EQ(describe(r.exports.at("h2")), h) << c.what;
    }
    if (r.graphs.contains("last")) {
      EXPECT_EQ(describe(r.graphs.at("last")), g0) << c.what;
    }
    if (r.metrics.contains("s")) {
      EXPECT_EQ(r.metrics.at("s"), 1.0) << c.what;  // a.x observed 2 on prior 0, both precision 1
    }
  }
}

TEST(FlowRunWithBuilder, BuilderGetsEachEvidenceBlockAndMatchesTheStandardRoad) {
  auto program = compile(testing::kModel + testing::kMainFlow + testing::kChainedFlows);
  std::vector<std::string> asked;
  const EvidenceGraphBuilder builder = [&](const ast::EvidenceDef& def) {
    asked.push_back(def.name);
    return evidence::build_graph_from_evidence(def, program->tree());
  };
  util::road_counts::reset();
  auto standard = run_flow(program, "Main");
  testing_support::expect_roads({{"evidence.standard"}, {"evidence.builder"}});
  util::road_counts::reset();
  auto built = run_flow_with_builder(program, "Main", builder);
  testing_support::expect_roads({{"evidence.builder"}, {"evidence.standard"}});
  EXPECT_EQ(asked, (std::vector<std::string>{"ev"}));
  EXPECT_EQ(describe(ok(built)), describe(ok(standard)));

  // With a prior, too.
  auto next_standard = run_flow(program, "Next", &ok(standard));
  auto next_built = run_flow_with_builder(program, "Next", builder, &ok(standard));
  EXPECT_EQ(describe(ok(next_built)), describe(ok(next_standard)));
}

// 150 candidate edges decided by one predicate on both roads.
TEST(FlowRunWithBuilder, BothRoadsPruneTheSameEdges) {
  std::string evidence = "evidence many on M {\n";
  for (int i = 0; i < 150; ++i) {
    const char* mode = i % 3 == 0 ? "absent" : "present";
    evidence += "  observe edge K(P(\"n" + std::to_string(i) + "\"), P(\"n" + std::to_string((i * 7 + 1) % 150) +
                "\")) " + mode + "\n";
  }
  evidence += "}\n";
  auto program = compile(testing::kModel + evidence + R"(
flow Wide on M {
  graph g = from_evidence many
  graph p = g |> prune_edges K where prob(edge) < 0.5 or prob(edge) > 0.6 and false
  metric kept on p = nodes(P) |> count()
  export p as "p"
})");
  const EvidenceGraphBuilder builder = [&](const ast::EvidenceDef& def) {
    return evidence::build_graph_from_evidence(def, program->tree());
  };
  auto standard = run_flow(program, "Wide");
  auto built = run_flow_with_builder(program, "Wide", builder);
  EXPECT_EQ(describe(ok(built)), describe(ok(standard)));
  EXPECT_EQ(ok(standard).exports.at("p").base().edge_count(), 100u);
}

TEST(FlowRunWithBuilder, BuilderResultAndErrorsPassThroughUnknownEvidenceSkipsIt) {
  auto program = testing::build_unchecked(
      testing::kModel + "flow F on M { graph g = from_evidence other graph u = from_evidence nope }"
                        "flow G on M { graph g = from_evidence other export g as \"g\" }");
  int calls = 0;
  const EvidenceGraphBuilder failing = [&](const ast::EvidenceDef&) -> errors::ExecResult<graph::BeliefGraph> {
    ++calls;
    return util::fail(errors::ExecError::validation("builder says no"));
  };
  auto r = run_flow_with_builder(program, "G", failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errors::ExecError::validation("builder says no"));
  EXPECT_EQ(calls, 1);

  // Graph order puts both evidence graphs first, in declaration order: the
  // builder serves `other`, then `nope` fails without a call.
  const EvidenceGraphBuilder empty_graphs = [&](const ast::EvidenceDef&) -> errors::ExecResult<graph::BeliefGraph> {
    ++calls;
    return graph::BeliefGraph{};
  };
  calls = 0;
  auto unknown = run_flow_with_builder(program, "F", empty_graphs);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown evidence 'nope'");
  EXPECT_EQ(calls, 1);

  // The builder's graph is the flow's graph.
  auto served = run_flow_with_builder(program, "G", empty_graphs);
  EXPECT_EQ(ok(served).exports.at("g").base().node_count(), 0u);
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
