// Pipeline steps on hand-built graphs: how prune_edges splits and rebuilds
// a graph, and the record and result of infer_beliefs.
#include <gtest/gtest.h>

#include <vector>

#include "core/engine/flow_exec/pruned_graph.hpp"
#include "core/engine/flow_exec/select_model.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/model_selection/model_selection.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"
#include "graph_fixture.hpp"
#include "reference/reference_graph_exprs.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using graph::EdgeId;
using graph::NodeId;
using Ids = std::vector<EdgeId>;

// classify_edges puts edges of the given type in candidates and all others in keep. Base edges
// come first, in stored order, and pending insertions follow in the order they were made.
TEST(ClassifyEdges, SplitsBaseEdgesThenPendingInsertionsByType) {
  graph::BeliefGraph g = graph::testing::small_graph();  // 0 knows, 1-2 likes (competing), 3 likes
  {
    const auto split = classify_edges(g, "likes");
    EXPECT_EQ(split.candidates, (Ids{EdgeId(1), EdgeId(2), EdgeId(3)}));
    EXPECT_EQ(split.keep, (Ids{EdgeId(0)}));
  }
  {
    // An unknown type is not an error: nothing is a candidate and all four edges are kept.
    const auto split = classify_edges(g, "absent type");
    EXPECT_TRUE(split.candidates.empty());
    EXPECT_EQ(split.keep.size(), 4u);
  }
  // Pending insertions: a new knows edge, then edge 0 inserted again as a
  // likes edge, which moves it from keep to the end of the candidates.
  g.add_edge(NodeId(2), NodeId(0), "knows", 1.0, 1.0);
  g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(1.0, 1.0),
                                graph::make_shared_str("likes"), EdgeId(0), NodeId(0), NodeId(2)});
  ASSERT_EQ(g.deltas().size(), 2u);
  // The new knows edge took id 4 and lands in keep. Edge 0, inserted again as likes, leaves keep
  // and is appended after the base candidates, so a pending insertion decides an edge's type over
  // its base entry.
  const auto split = classify_edges(g, "likes");
  EXPECT_EQ(split.candidates, (Ids{EdgeId(1), EdgeId(2), EdgeId(3), EdgeId(0)}));
  EXPECT_EQ(split.keep, (Ids{EdgeId(4)}));
}

TEST(RebuildPrunedGraph, KeepsEveryNodeAndOnlyTheListedEdgesInputUntouched) {
  const graph::BeliefGraph g = graph::testing::small_graph();
  // Every node survives, but only edges 0 and 3 are carried over. The input graph still has its
  // four edges.
  auto pruned = rebuild_pruned_graph(g, Ids{EdgeId(0), EdgeId(3)});
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message;
  EXPECT_EQ(pruned->base().node_count(), 3u);
  EXPECT_EQ(pruned->base().edge_count(), 2u);
  EXPECT_TRUE(pruned->edge(EdgeId(3)).has_value());
  EXPECT_FALSE(pruned->edge(EdgeId(1)).has_value());
  EXPECT_EQ(pruned->node_name(NodeId(0)), "alice");
  EXPECT_EQ(g.base().edge_count(), 4u);

  // An id not present in the graph fails the rebuild instead of being skipped.
  auto missing = rebuild_pruned_graph(g, Ids{EdgeId(9)});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing edge during rebuild");
}

TEST(RebuildPrunedGraph, PendingChangesAreFoldedInFirst) {
  graph::BeliefGraph g = graph::testing::small_graph();
  const NodeId added = g.add_node("Person", {});
  const EdgeId pending = g.add_edge(NodeId(2), added, "knows", 2.0, 5.0);
  ASSERT_TRUE(g.observe_attr(NodeId(1), "y", 3.0, 1.0).has_value());
  ASSERT_FALSE(g.deltas().empty());

  // The added node, the pending edge's posterior and the observed y on node 1 all reach the
  // rebuilt base. That base has 4 nodes and 2 edges, with values equal to the input's view with
  // deltas.
  auto pruned = rebuild_pruned_graph(g, Ids{EdgeId(0), pending});
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message;
  EXPECT_EQ(pruned->base().node_count(), 4u);
  EXPECT_EQ(pruned->base().edge_count(), 2u);
  EXPECT_EQ(pruned->get_edge_posterior_with_deltas(pending), g.get_edge_posterior_with_deltas(pending));
  EXPECT_EQ(pruned->get_node_attr_with_deltas(NodeId(1), "y"),
            g.get_node_attr_with_deltas(NodeId(1), "y"));
}

TEST(InferBeliefsStep, RecordsItsDiagnosticsUnderThePositionLabel) {
  FlowResult result;
  ApplyContext context{{}, "flow1", "g2", result, 3};

  const graph::BeliefGraph g = graph::testing::small_graph();
  // Each infer_beliefs call appends one diagnostic, labelled with the context's flow and graph and
  // with "infer_beliefs#" plus the current position.
  auto out = infer_beliefs(g, context);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // The position is read at call time, so changing it between calls gives the second record "#5".
  context.position = 5;
  ASSERT_TRUE(infer_beliefs(*out, context).has_value());

  ASSERT_EQ(result.inference_diagnostics.size(), 2u);
  const auto& first = result.inference_diagnostics[0];
  EXPECT_EQ(first.flow, "flow1");
  EXPECT_EQ(first.graph, "g2");
  EXPECT_EQ(first.transform, "infer_beliefs#3");
  EXPECT_EQ(result.inference_diagnostics[1].transform, "infer_beliefs#5");
  EXPECT_EQ(first.algorithm, "loopy_sum_product");
  EXPECT_EQ(first.max_iterations, 32u);
  // Independent edges 0 (knows) and 3 (likes) share neither source nor
  // destination with an edge of their own type: two unconnected variables.
  EXPECT_EQ(first.variable_count, 2u);
  EXPECT_EQ(first.connected_variable_count, 0u);
  // Inference writes diagnostics only and adds no intervention audit entries.
  EXPECT_TRUE(result.intervention_audit.empty());
  // The input graph is not changed.
  EXPECT_EQ(g.get_edge_posterior_with_deltas(EdgeId(3)),
            graph::testing::small_graph().get_edge_posterior_with_deltas(EdgeId(3)));
}

TEST(SelectModelGraph, ReturnsACopyOfTheWinnerMissingCandidatesFail) {
  // One edge each, the same pseudo-count (comparable), different fits.
  auto one_edge = [](double alpha, double beta) {
    graph::BeliefGraph g;
    g.add_node("N", {});
    g.add_node("N", {});
    g.add_edge(NodeId(0), NodeId(1), "k", alpha, beta);
    return g;
  };
  NameMap<graph::BeliefGraph> graphs;
  graphs.insert_or_assign("plain", one_edge(1.0, 1.0));
  graphs.insert_or_assign("sure", one_edge(1.9, 0.1));
  const std::vector<std::string> candidates = {"plain", "sure"};
  // For both AIC and BIC, the winner is taken from model_selection::select_best_graph.
  // select_model_graph must return a graph that shares that winner's base and has the same number
  // of pending deltas.
  for (auto criterion : {ast::ModelSelectionCriterion::EdgeAic, ast::ModelSelectionCriterion::EdgeBic}) {
    const bool bic = criterion == ast::ModelSelectionCriterion::EdgeBic;
    std::vector<model_selection::ModelCandidate> pairs = {{"plain", &graphs.at("plain")},
                                                          {"sure", &graphs.at("sure")}};
    auto best = model_selection::select_best_graph(pairs, bic);
    ASSERT_TRUE(best.has_value());
    auto chosen = select_model_graph(candidates, criterion, graphs);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    EXPECT_TRUE(chosen->shares_base_with(graphs.at(best->first)));
    EXPECT_EQ(chosen->deltas().size(), graphs.at(best->first).deltas().size());
  }

  const std::vector<std::string> with_missing = {"plain", "ghost", "sure"};
  // A missing name fails the whole selection as an internal error that names it, even though other
  // candidates exist.
  auto missing = select_model_graph(with_missing, ast::ModelSelectionCriterion::EdgeAic, graphs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            errors::ExecError::internal("select_model candidate graph 'ghost' is not available"));

  // An empty candidate list is a Validation error, unlike the Internal error for a missing name.
  auto none = select_model_graph({}, ast::ModelSelectionCriterion::EdgeAic, graphs);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, errors::ExecErrorKind::Validation);
}

TEST(EvalGraphExpr, EvidenceBlocksByTheirLastDeclarationPriorGraphsOtherKindsRefused) {
  auto program = testing::compile(testing::kModel + testing::kDuplicates);
  using G = flow::GraphExprIR;
  // With the duplicate-declaration sources, evidence "twice" yields a graph of 3 nodes and 2
  // edges.
  auto twice = reference::eval_graph_expr(G::FromEvidence{"twice"}, *program, nullptr);
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  EXPECT_EQ(twice->base().edge_count(), 2u);
  EXPECT_EQ(twice->base().node_count(), 3u);

  FlowResult prior;
  prior.snapshots.insert_or_assign("s", *twice);
  // FromGraph looks the name up in the prior result's snapshots and hands back a graph sharing the
  // stored base, without rebuilding it.
  auto from_prior = reference::eval_graph_expr(G::FromGraph{"s"}, *program, &prior);
  ASSERT_TRUE(from_prior.has_value());
  EXPECT_TRUE(from_prior->shares_base_with(*twice));

  struct Case {
    G expr;
    const char* message;
  };
  // Evaluated with no prior result, "s" is not found. Pipeline and SelectModel are refused because
  // they are evaluated elsewhere, and each case is checked for the Internal kind and its exact
  // message.
  const Case cases[] = {
      {G::FromEvidence{"nope"}, "unknown evidence 'nope'"},
      {G::FromGraph{"s"}, "graph 's' not found in prior flow exports or snapshots"},
      {G::Pipeline{"twice", {}}, "pipeline evaluation should be handled separately"},
      {G::SelectModel{{"a", "b"}, ast::ModelSelectionCriterion::EdgeAic},
       "select_model evaluation should be handled in flow graph execution"},
  };
  for (const auto& c : cases) {
    auto got = reference::eval_graph_expr(c.expr, *program, nullptr);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().kind, errors::ExecErrorKind::Internal);
    EXPECT_EQ(got.error().message, c.message);
  }
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
