// Graph ordering of a flow and the run steps around graph building (new
// result, imports, prior lookups, exports), on hand-built flows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/program/graph_order.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using flow::GraphDefIR;
using flow::GraphExprIR;
using errors::ExecErrorKind;

// Builds an evidence graph. It names no graph of the flow, so the ordering can place it in the
// first pass.
GraphDefIR ev(std::string name) { return {std::move(name), GraphExprIR::FromEvidence{"e"}}; }
// Reads "x" from a prior result, not from the flow. As the from_graph case shows, it waits on no
// graph of the flow.
GraphDefIR prior_graph(std::string name) { return {std::move(name), GraphExprIR::FromGraph{"x"}}; }
// A pipeline with no steps. Ordering reads only the start name, which the pipeline must wait for.
GraphDefIR pipe(std::string name, std::string start) {
  return {std::move(name), GraphExprIR::Pipeline{std::move(start), {}}};
}
// A selection waits on each of its candidates. The criterion is fixed because the ordering does
// not read it.
GraphDefIR select(std::string name, std::vector<std::string> candidates) {
  return {std::move(name),
          GraphExprIR::SelectModel{std::move(candidates), ast::ModelSelectionCriterion::EdgeAic}};
}
// The flow's name "f" is the one the failure messages quote.
flow::FlowIR make_flow(std::vector<GraphDefIR> graphs) {
  flow::FlowIR f;
  f.name = "f";
  f.on_model = "M";
  f.graphs = std::move(graphs);
  return f;
}
// The plan is a list of positions in f.graphs. This turns it into names so each case can state its
// order readably.
std::vector<std::string> names_in_order(const flow::FlowIR& f, const std::vector<std::size_t>& o) {
  std::vector<std::string> out;
  for (std::size_t pos : o) out.push_back(f.graphs[pos].name);
  return out;
}

struct OrderCase {
  const char* what;
  std::vector<GraphDefIR> graphs;
  std::vector<std::string> order;
};

// The cases fit repeated passes over declaration order, each placing every graph whose named
// graphs are already placed. For {s(p,b), p(b), b, c}, pass 1 places b and c. Pass 2 places p,
// since s still waits on p. Pass 3 places s, giving b, c, p, s.
TEST(GraphExecutionPlan, OrdersEveryGraphAfterWhatItNamesTiesByDeclaration) {
  const std::vector<OrderCase> cases = {
      {"no graphs: empty order", {}, {}},
      {"pipeline before its start, then another evidence graph",
       {pipe("p", "b"), ev("b"), ev("c")},
       {"b", "c", "p"}},
      {"selection declared first runs last",
       {select("s", {"p", "b"}), pipe("p", "b"), ev("b"), ev("c")},
       {"b", "c", "p", "s"}},
      {"a graph placed early in a pass serves later ones in the same pass",
       {ev("a"), pipe("b", "a"), pipe("c", "b")},
       {"a", "b", "c"}},
      {"a chain declared backwards takes one pass per link",
       {pipe("c", "b"), pipe("b", "a"), ev("a")},
       {"a", "b", "c"}},
      {"from_graph names nothing of the flow", {pipe("q", "g"), prior_graph("g")}, {"g", "q"}},
      {"an empty candidate list is ready at once", {ev("a"), select("s", {})}, {"a", "s"}},
      {"independent graphs keep declaration order", {ev("z"), ev("a"), ev("m")}, {"z", "a", "m"}},
  };
  for (const auto& c : cases) {
    // The case is const, so make_flow gets a copy of its graphs.
    const flow::FlowIR f = make_flow(c.graphs);
    auto order = build_graph_execution_plan(f);
    // ASSERT stops at the first case with no plan, because the order would have nothing to
    // dereference.
    ASSERT_TRUE(order.has_value()) << c.what << ": " << order.error().message;
    EXPECT_EQ(names_in_order(f, *order), c.order) << c.what;
  }
}

struct FailCase {
  const char* what;
  std::vector<GraphDefIR> graphs;
  std::string message;
};

// Unresolved graphs are the ones still waiting when ordering stops. They are listed by byte
// comparison, not by declaration: q declared before p still prints "p, q", and 'B' (0x42) sorts
// before 'b' (0x62). In the cycle case, c waits on a, so it is unresolved too, while d is placed.
TEST(GraphExecutionPlan, FailuresNameTheWaitingGraphsInByteOrder) {
  const std::vector<FailCase> cases = {
      {"missing start names the pipeline, not the start",
       {pipe("p", "nowhere")},
       "unable to resolve graph execution order in flow 'f'; unresolved: p"},
      {"two waiting graphs sorted by bytes",
       {pipe("q", "x"), pipe("p", "y"), ev("a")},
       "unable to resolve graph execution order in flow 'f'; unresolved: p, q"},
      {"byte order puts upper case first",
       {pipe("b", "x"), pipe("B", "y")},
       "unable to resolve graph execution order in flow 'f'; unresolved: B, b"},
      {"self reference", {pipe("s", "s")},
       "unable to resolve graph execution order in flow 'f'; unresolved: s"},
      {"cycle, with graphs that depend on it",
       {pipe("a", "b"), pipe("b", "a"), pipe("c", "a"), ev("d")},
       "unable to resolve graph execution order in flow 'f'; unresolved: a, b, c"},
      {"selection with one missing candidate",
       {ev("a"), select("s", {"a", "gone"})},
       "unable to resolve graph execution order in flow 'f'; unresolved: s"},
      {"duplicate name is reported before any ordering",
       {pipe("p", "nowhere"), ev("g"), ev("g")},
       "duplicate graph name 'g' in flow 'f'"},
  };
  for (const auto& c : cases) {
    auto order = build_graph_execution_plan(make_flow(c.graphs));
    ASSERT_FALSE(order.has_value()) << c.what;
    // Every failure here, ordering or duplicate, carries the Internal kind.
    EXPECT_EQ(order.error().kind, ExecErrorKind::Internal) << c.what;
    EXPECT_EQ(order.error().message, c.message) << c.what;
  }
}

// Adds n nodes labelled "N" with no attributes. ensure_owned is called so that the lookup cases,
// which count nodes through base(), see them.
graph::BeliefGraph graph_with_nodes(int n) {
  graph::BeliefGraph g;
  for (int i = 0; i < n; ++i) g.add_node("N", {});
  g.ensure_owned();
  return g;
}

TEST(FlowSetup, NewResultCarriesOnlyThePriorsMetricExports) {
  FlowResult prior;
  prior.metric_exports["a"] = 1.5;
  prior.metrics["m"] = 2.0;
  prior.exports.insert_or_assign("g", graph_with_nodes(1));
  prior.snapshots.insert_or_assign("s", graph_with_nodes(1));
  prior.graphs.insert_or_assign("g", graph_with_nodes(1));
  prior.inference_diagnostics.push_back({});
  prior.intervention_audit.push_back({});

  // Only metric_exports survive into the new result. Metrics, graphs, exports, snapshots and both
  // record lists start empty.
  const FlowResult fresh = initialize_flow_result(&prior);
  EXPECT_EQ(fresh.metric_exports, prior.metric_exports);
  EXPECT_TRUE(fresh.metrics.empty());
  EXPECT_TRUE(fresh.exports.empty());
  EXPECT_TRUE(fresh.snapshots.empty());
  EXPECT_TRUE(fresh.graphs.empty());
  EXPECT_TRUE(fresh.inference_diagnostics.empty());
  EXPECT_TRUE(fresh.intervention_audit.empty());

  // With no prior, there is nothing to carry.
  EXPECT_TRUE(initialize_flow_result(nullptr).metric_exports.empty());
}

// Each import pairs a prior export name with a local name. "missing" is skipped with no error. x
// is bound to a (1.0) and then rebound to b (2.0), so the later import wins. z gets a, leaving {x:
// 2.0, z: 1.0}.
TEST(FlowSetup, ImportsBindWhatThePriorExportsLaterLocalNameWins) {
  FlowResult prior;
  prior.metric_exports["a"] = 1.0;
  prior.metric_exports["b"] = 2.0;
  const std::vector<flow::MetricImportDefIR> imports = {
      {"a", "x"}, {"missing", "y"}, {"b", "x"}, {"a", "z"}};

  const ImportBindings bound = import_metric_bindings(imports, &prior);
  EXPECT_EQ(bound, (ImportBindings{{"x", 2.0}, {"z", 1.0}}));
  // A null prior and a prior with no metric exports both bind nothing.
  EXPECT_TRUE(import_metric_bindings(imports, nullptr).empty());
  const FlowResult empty_prior;
  EXPECT_TRUE(import_metric_bindings(imports, &empty_prior).empty());
}

// "both" sits in exports with 1 node and in snapshots with 2. Getting 1 shows exports are searched
// first. "snap" is found only in snapshots (3 nodes). "local" is among the prior's own graphs,
// which are not searched.
TEST(FlowSetup, PriorGraphsComeFromExportsThenSnapshots) {
  FlowResult prior;
  prior.exports.insert_or_assign("both", graph_with_nodes(1));
  prior.snapshots.insert_or_assign("both", graph_with_nodes(2));
  prior.snapshots.insert_or_assign("snap", graph_with_nodes(3));
  prior.graphs.insert_or_assign("local", graph_with_nodes(4));

  struct Case {
    const char* name;
    const FlowResult* prior;
    std::size_t nodes;  // 0: not found
  };
  const Case cases[] = {
      {"both", &prior, 1}, {"snap", &prior, 3}, {"local", &prior, 0}, {"both", nullptr, 0}};
  for (const auto& c : cases) {
    // Every miss, including a null prior, gives one Internal error whose message quotes the name.
    auto got = lookup_graph_from_prior(c.name, c.prior);
    if (c.nodes == 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind, ExecErrorKind::Internal);
      EXPECT_EQ(got.error().message,
                std::string("graph '") + c.name + "' not found in prior flow exports or snapshots");
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->base().node_count(), c.nodes) << c.name;
    }
  }
  // A copy shares the prior's base.
  auto copy = lookup_graph_from_prior("snap", &prior);
  ASSERT_TRUE(copy.has_value());
  // "snap" exists only among the snapshots, so the base must be shared with that entry.
  EXPECT_TRUE(copy->shares_base_with(prior.snapshots.at("snap")));
}

TEST(FlowSetup, ExportsCopyGraphsLaterAliasWinsUnknownGraphFails) {
  FlowResult result;
  result.graphs.insert_or_assign("one", graph_with_nodes(1));
  result.graphs.insert_or_assign("two", graph_with_nodes(2));
  // Each export pairs a graph with an alias. "out" is written from "one" and then "two", leaving 2
  // entries: "out" with two's 2 nodes, and "o1".
  const std::vector<flow::ExportDefIR> exports = {{"one", "out"}, {"two", "out"}, {"one", "o1"}};
  ASSERT_TRUE(handle_exports(exports, result).has_value());
  EXPECT_EQ(result.exports.size(), 2u);
  EXPECT_EQ(result.exports.at("out").base().node_count(), 2u);
  // An export is a copy that shares the base of the graph it came from.
  EXPECT_TRUE(result.exports.at("o1").shares_base_with(result.graphs.at("one")));

  const std::vector<flow::ExportDefIR> bad = {{"one", "a"}, {"ghost", "b"}};
  // "ghost" is not among result.graphs, so the call fails with its name in the message. Only the
  // error is checked here, not what "a" left behind.
  auto failed = handle_exports(bad, result);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ExecErrorKind::Internal);
  EXPECT_EQ(failed.error().message, "unknown graph 'ghost' in export");
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
