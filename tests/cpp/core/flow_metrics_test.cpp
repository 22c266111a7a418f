// The metric step of a flow run and prune predicates, each run from the
// flow's plan and by the plain reference interpreter, which must agree.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/engine/flow_exec/flow_metrics.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/expr_eval/prune_predicate.hpp"
#include "core/engine/program/flow_plan.hpp"
#include "core/engine/program/live_metrics.hpp"
#include "ir/flow/flow_ir.hpp"
#include "../common/roads.hpp"
#include "metric_test_support.hpp"
#include "reference/reference_contexts.hpp"

namespace nivorel::metrictest {
namespace {

using testing_support::expect_roads;
using testing_support::Roads;

flow::FlowIR parse_flow(const std::string& body) {
  auto program = parser::parse_program("flow F on M {\n" + body + "\n}");
  if (!program) {
    ADD_FAILURE() << "does not parse: " << body;
    return {};
  }
  return flow::FlowIR::from(program->flows.at(0));
}

using Values = engine::flow_exec::NameMap<double>;

// One run of the metric step: the prior serves metric imports, the result
// holds the flow's graphs and receives metrics and metric exports.
struct StepRun {
  engine::flow_exec::FlowResult prior;
  engine::flow_exec::FlowResult result;

  // As a run does it, from the flow's plan.
  ExecResult<void> run(const flow::FlowIR& flow) {
    const auto plan = engine::flow_exec::build_flow_plan(flow, [](std::string_view) { return nullptr; });
    return engine::flow_exec::evaluate_metrics(plan, &prior, result, engine::metrics::MetricRegistry::with_builtins());
  }
  // By the reference interpreter.
  ExecResult<void> run_reference(const flow::FlowIR& flow) {
    return reference::evaluate_metrics(flow, &prior, result);
  }
};

// `a` has three Person nodes, `b` one.
StepRun two_graphs() {
  StepRun s;
  s.result.graphs.emplace("a", metric_graph());
  BeliefGraph b;
  b.add_node("Person", {});
  b.ensure_owned();
  s.result.graphs.emplace("b", b);
  return s;
}

const std::string kGraphs = "graph b = from_evidence e\ngraph a = from_evidence e\n";

// The step's outcome: the filled maps, or the error's message.
struct StepOutcome {
  StepRun run;
  std::string error = "<no error>";
};

// Runs the step from the plan and by the reference interpreter and expects
// the same metrics, exports and error.
StepOutcome run_both(const std::string& body, StepRun base = two_graphs()) {
  const flow::FlowIR flow = parse_flow(body);
  StepOutcome planned{base};
  StepOutcome reference{base};
  if (auto r = planned.run.run(flow); !r) planned.error = outcome_text(ExecResult<double>(util::fail(r.error())));
  if (auto r = reference.run.run_reference(flow); !r) {
    reference.error = outcome_text(ExecResult<double>(util::fail(r.error())));
  }
  EXPECT_EQ(planned.error, reference.error) << body;
  EXPECT_EQ(planned.run.result.metrics, reference.run.result.metrics) << body;
  EXPECT_EQ(planned.run.result.metric_exports, reference.run.result.metric_exports) << body;
  return planned;
}

TEST(MetricStep, TargetsOrderAndVariables) {
  // The default target is the last declared graph (a: three Person nodes).
  StepOutcome r = run_both(kGraphs + "metric m = count_nodes(Person)\nmetric k on b = count_nodes(Person)");
  EXPECT_EQ(r.run.result.metrics, (Values{{"m", 3.0}, {"k", 1.0}}));

  // Earlier metrics and imports are variables; a later metric is not.
  StepRun base = two_graphs();
  base.prior.metric_exports = {{"source", 10.0}};
  r = run_both(kGraphs + "import_metric source as imp\nmetric m = 1 + imp\nmetric k = m * 2", base);
  EXPECT_EQ(r.run.result.metrics, (Values{{"m", 11.0}, {"k", 22.0}}));
  r = run_both(kGraphs + "import_metric absent as z\nmetric m = z", base);
  EXPECT_EQ(r.error, "Validation: unknown metric variable 'z'");
  r = run_both(kGraphs + "metric k = m * 2\nmetric m = 1");
  EXPECT_EQ(r.error, "Validation: unknown metric variable 'm'");

  // A later definition of a name replaces the value for later metrics and
  // for the exports.
  r = run_both(kGraphs + "metric m = 1\nmetric k = m\nmetric m = 2\nmetric j = m\nexport_metric m as \"out\"");
  EXPECT_EQ(r.run.result.metrics, (Values{{"m", 2.0}, {"k", 1.0}, {"j", 2.0}}));
  EXPECT_EQ(r.run.result.metric_exports, (Values{{"out", 2.0}}));
}

TEST(MetricStep, LiteralsSkipTheirTargetUnlessExported) {
  StepOutcome r = run_both(kGraphs + "metric m on zz = 5\nmetric t on zz = true");
  EXPECT_EQ(r.run.result.metrics, (Values{{"m", 5.0}, {"t", 1.0}}));
  r = run_both(kGraphs + "metric m on zz = 5\nexport_metric m as \"x\"");
  EXPECT_EQ(r.error, "Internal: metric 'm' target graph 'zz' missing");
  r = run_both(kGraphs + "metric m on zz = 5 + 1");
  EXPECT_EQ(r.error, "Internal: metric 'm' target graph 'zz' missing");
  // A literal that an exported metric uses is live, so its target is looked up.
  r = run_both(kGraphs + "metric m on zz = 5\nmetric k = m\nexport_metric k as \"x\"");
  EXPECT_EQ(r.error, "Internal: metric 'm' target graph 'zz' missing");
}

TEST(MetricStep, ExportsAndFailures) {
  StepRun base = two_graphs();
  base.result.metric_exports = {{"keep", 1.5}, {"over", 7.0}};
  StepOutcome r = run_both(kGraphs + "metric m = 2\nexport_metric m as \"over\"\nexport_metric m as \"again\"", base);
  EXPECT_EQ(r.run.result.metric_exports, (Values{{"keep", 1.5}, {"over", 2.0}, {"again", 2.0}}));

  r = run_both(kGraphs + "metric m = 2\nexport_metric q as \"x\"");
  EXPECT_EQ(r.error, "Internal: unknown metric 'q' in export_metric");

  // Without graphs: nothing to do at all, or an error as soon as there is a
  // metric, a metric export or a metric import.
  const StepRun empty{};
  r = run_both("", empty);
  EXPECT_EQ(r.error, "<no error>");
  EXPECT_TRUE(r.run.result.metrics.empty());
  for (const char* body : {"import_metric total as t", "metric m = 1", "export_metric m as \"x\""}) {
    r = run_both(body, empty);
    EXPECT_EQ(r.error, "Internal: no graphs defined for metric evaluation") << body;
  }

  // The first error ends the step.
  r = run_both(kGraphs + "metric m = 1 / 0\nmetric k = missing");
  EXPECT_EQ(r.error, "Validation: division by zero in metric expression");
}

TEST(MetricStep, LiveMetrics) {
  auto live = [](const std::string& body) {
    auto set = engine::flow_exec::compute_live_metrics(parse_flow(body));
    return std::set<std::string>(set.begin(), set.end());
  };
  using Names = std::set<std::string>;
  EXPECT_EQ(live("metric z = 1\nmetric y = z + 1\nmetric x = y\nmetric w = x\nexport_metric x as \"o\""),
            (Names{"x", "y", "z"}));
  // Arguments of calls (named ones too) are walked.
  EXPECT_EQ(live("metric z = 1\nmetric y = 2\nmetric x = f(z, k = y)\nexport_metric x as \"o\""),
            (Names{"x", "y", "z"}));
  // Only metrics declared before a live one become live through it.
  EXPECT_EQ(live("metric z = 1\nmetric x = y\nmetric y = z\nexport_metric x as \"o\""), (Names{"x", "y"}));
  EXPECT_EQ(live("metric x = 1\nexport_metric nope as \"o\""), Names{});
}

TEST(MetricStep, EachDefinitionOfANameRunsItsOwnExpression) {
  // Nine definitions of m: the last one, with another expression, is the
  // one exported.
  std::string body = kGraphs + "import_metric a as a\nimport_metric b as b\n";
  for (int i = 0; i < 8; ++i) body += "metric m = a + 1\n";
  body += "metric m = b + 1\nexport_metric m as \"out\"";
  StepRun base = two_graphs();
  base.prior.metric_exports = {{"a", 1.0}, {"b", 5.0}};
  StepOutcome r = run_both(body, base);
  EXPECT_EQ(r.run.result.metrics.at("m"), 6.0);
  EXPECT_EQ(r.run.result.metric_exports.at("out"), 6.0);

  // Each definition reads the variables as they stand when it runs.
  body = kGraphs;
  for (int i = 0; i < 9; ++i) body += "metric k = " + std::to_string(i) + "\nmetric m = k * 10\n";
  r = run_both(body);
  EXPECT_EQ(r.run.result.metrics.at("m"), 80.0);
}

TEST(MetricExpr, NotEqualWithNaNIsFalse) {
  const engine::metrics::MetricVariables vars = {{"n", kNaN}};
  for (const char* src : {"n != 1", "1 != n", "n != n", "not (n == 1)"}) {
    EXPECT_EQ(eval_both(src, metric_graph(), vars), std::string(src) == "not (n == 1)" ? "1.0" : "0.0") << src;
  }
}

// Node metrics read a compacted graph's stored beliefs by position and a
// graph with pending changes through them: the same values and errors,
// whatever attributes each node lists. Each row names the roads the engine
// takes on the compacted graph and on the pending one: the aggregates read
// whole batches of stored beliefs, and give a batch up to node by node
// reads when a node lacks the attribute or a value is refused.
TEST(NodeMetrics, PendingChangesAndStoredBeliefsAgree) {
  BeliefGraph pending = metric_graph();
  pending.add_node("Person", engine::graph::AttrMap{{"o", engine::graph::GaussianPosterior{4.0, 1.0}},
                                                    {"y", engine::graph::GaussianPosterior{1.0, 1.0}},
                                                    {"x", engine::graph::GaussianPosterior{6.0, 1.0}}});
  pending.ensure_owned();
  ASSERT_TRUE(pending.set_expectation(NodeId(2), "x", 7.5).has_value());
  BeliefGraph compacted = pending;
  compacted.ensure_owned();
  ASSERT_FALSE(pending.deltas().empty());
  ASSERT_TRUE(compacted.deltas().empty());
  // Every read of the pending graph goes by id, none by stored position.
  const Roads by_id{{"node-read.by-id"},
                    {"node-read.stored", "sum.batch", "node-where.batch", "fold-key.batch", "fold-step.batch",
                     "fold-step.chain"}};
  struct Row {
    const char* src;
    Roads compacted;
    Roads pending;
  };
  const Row rows[] = {
      {"nodes(Person) |> sum(by = E[node.x])",
       {{"sum.batch"}, {"sum.node-by-node", "node-read.by-id"}},
       {{"sum.node-by-node", "node-read.by-id"}, {"sum.batch", "node-read.stored"}}},
      // Node 3's o is NaN: the contributions' batch gives up.
      {"nodes(Person) |> where E[node.x] > 2.5 |> sum(by = E[node.x] * 2 + E[node.o])",
       {{"node-where.batch", "sum.node-by-node", "node-read.stored"}, {"sum.batch", "node-read.by-id"}}, by_id},
      {"fold_nodes(Person, order_by = -E[node.x], init = 0, step = value * 0.5 + E[node.x])",
       {{"fold-key.batch", "fold-step.chain"}, {"node-read.by-id", "fold-key.node-by-node", "fold-step.node-by-node"}},
       by_id},
      // No Person has a y: the batch gives up, and so does each stored read.
      {"nodes(Person) |> sum(by = E[node.y])",
       {{"sum.node-by-node", "node-read.stored", "node-read.by-id"}, {"sum.batch"}}, by_id},
      {"nodes(Company) |> sum(by = E[node.x] + E[node.o])",
       {{"sum.node-by-node", "node-read.stored", "node-read.by-id"}, {"sum.batch"}}, by_id},
  };
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.src);
    EXPECT_EQ(eval_both(row.src, pending, {}), eval_both(row.src, compacted, {}));
    for (const auto& [graph, roads] : {std::pair{&compacted, &row.compacted}, std::pair{&pending, &row.pending}}) {
      SCOPED_TRACE(graph == &compacted ? "compacted" : "pending");
      util::road_counts::reset();
      static_cast<void>(engine::metrics::eval_metric_expr(parse_metric(row.src), *graph, registry, {}));
      expect_roads(*roads);
    }
  }
  EXPECT_EQ(eval_both("nodes(Person) |> sum(by = E[node.x])", compacted, {}), "26.5");
}

// The metric step lists each label's nodes once per graph base and hands
// the list to every later aggregate over that base and label: a graph that
// shares a base (with changes pending) shares it, another base or another
// label gets its own.
TEST(MetricStep, EachLabelsNodesAreListedOncePerBase) {
  StepRun base = two_graphs();
  BeliefGraph changed = metric_graph();
  ASSERT_TRUE(changed.set_expectation(NodeId(0), "x", 12.0).has_value());
  base.result.graphs.insert_or_assign("c", changed);
  base.result.graphs.insert_or_assign("a", std::move(changed));
  ASSERT_TRUE(base.result.graphs.at("a").shares_base_with(base.result.graphs.at("c")));
  util::road_counts::reset();
  const StepOutcome r = run_both(kGraphs +
                                     "metric n on a = count_nodes(Person)\n"
                                     "metric s on a = nodes(Person) |> sum(by = E[node.x])\n"
                                     "metric k on c = nodes(Person) |> where E[node.x] > 2 |> sum(by = E[node.x])\n"
                                     "metric m on b = count_nodes(Person)\n"
                                     "metric q on a = count_nodes(Company)",
                                 base);
  EXPECT_EQ(r.run.result.metrics, (Values{{"n", 3.0}, {"s", 17.0}, {"k", 15.0}, {"m", 1.0}, {"q", 1.0}}));
  EXPECT_EQ(util::road_counts::taken("label-nodes.built"), 3u);
  EXPECT_EQ(util::road_counts::taken("label-nodes.kept"), 2u);
}

// --- prune predicates ---

// The predicate's value for `edge` as the prune step evaluates it (resolved
// once), by the reference context's walk and by the reference interpreter,
// which must agree.
std::string prune_both(const expr::ExprIR& e, const BeliefGraph& g, EdgeId edge) {
  const ast::ExprAst planned = e.to_ast();
  const std::string a = outcome_text(engine::expr_eval::PrunePredicate(planned).eval(g, edge));
  const std::string b = outcome_text(reference::prune_predicate(e, g, edge));
  const std::string c = outcome_text(engine::flow_exec::eval_prune_predicate(planned, g, edge));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c) << "the reference context";
  return a;
}
std::string prune_both(const std::string& source, const BeliefGraph& g, EdgeId edge) {
  SCOPED_TRACE(source);
  return prune_both(parse_metric_ir(source), g, edge);
}

TEST(PrunePredicate, FunctionsAndRefusals) {
  BeliefGraph g = metric_graph();
  ASSERT_TRUE(g.set_edge_weight_prior(EdgeId(0), 2.5, 1.0).has_value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prob(edge)", "0.75"},
      {"prob(edge) > 0.5 and prob(edge) < 0.9", "1.0"},
      {"weight(edge)", "2.5"},
      {"prob(edge, k = 1)", "0.75"},  // only the first argument is looked at for a name
      {"foo(edge)", "Validation: unsupported function 'foo' in prune predicate"},
      {"foo(k = 1)", "Validation: unsupported function 'foo' in prune predicate"},
      {"prob(k = edge)", "Validation: prob() does not accept named arguments"},
      {"weight(k = 1, edge)", "Validation: weight() does not accept named arguments"},
      {"prob(edge, edge)", "Validation: prob(): expected single positional argument"},
      {"weight()", "Validation: weight(): expected single positional argument"},
      {"prob(e)", "Validation: prob(): argument must be 'edge' in prune predicate"},
      {"weight(1)", "Validation: weight(): argument must be 'edge' in prune predicate"},
      {"edge", "Internal: unbound variable 'edge'"},
      {"edge.x", "Validation: field access not allowed in prune predicate"},
      {"prob(edge) / 0", "Validation: division by zero"},
      {"n != prob(edge)", "Internal: unbound variable 'n'"},
  };
  for (const auto& [src, expected] : cases) EXPECT_EQ(prune_both(src, g, EdgeId(0)), expected) << src;
  // A competing edge's probability is its share of the group.
  EXPECT_EQ(prune_both("prob(edge)", g, EdgeId(4)), "0.75");
  EXPECT_EQ(prune_both("prob(edge)", g, EdgeId(99)), "Internal: missing edge");

  // Refusals and failing reads amid resolved calls: within one edge the
  // left operand's failure comes first, whichever part fails.
  const std::string big = "1" + std::string(308, '0');
  const std::string no_weight =
      outcome_text(ExecResult<double>(util::fail(g.edge_weight_expectation(EdgeId(1)).error())));
  const std::vector<std::tuple<std::string, std::uint32_t, std::string>> mixed = {
      {"weight(edge) + prob(edge)", 0, "3.25"},
      {"not prob(edge) - -prob(edge)", 0, "0.75"},
      {"prob(edge) / (prob(edge) - prob(edge))", 0, "Validation: division by zero"},
      {"prob(edge) * " + big + " * 10 > 0", 0,
       "Validation: binary operation produced non-finite value: 75" + std::string(306, '0') + " Mul 10"},
      {"prob(edge) + weight(edge)", 1, no_weight},
      {"prob(edge) / 0 + weight(edge)", 1, "Validation: division by zero"},
      {"weight(edge) + prob(edge) / 0", 1, no_weight},
      {"1 / 0 + prob(edge)", 99, "Validation: division by zero"},
      {"prob(edge) + 1 / 0", 99, "Internal: missing edge"},
  };
  for (const auto& [src, edge, expected] : mixed) EXPECT_EQ(prune_both(src, g, EdgeId(edge)), expected) << src;
}

TEST(PrunePredicate, EveryCandidateOfAWideStepAgrees) {
  BeliefGraph g;
  g.add_node("P", {});
  g.add_node("P", {});
  for (int i = 0; i < 200; ++i) g.add_edge(NodeId(0), NodeId(1), "T", 1.0 + i, 200.0 - i);
  g.ensure_owned();
  const expr::ExprIR predicate = parse_metric_ir("prob(edge) < 0.5");
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < 200; ++i) kept += prune_both(predicate, g, EdgeId(i)) == "0.0" ? 1 : 0;
  EXPECT_EQ(kept, 100u);
  EXPECT_EQ(prune_both(predicate, g, EdgeId(500)), "Internal: missing edge");
  EXPECT_EQ(prune_both("weight(edge) < 0.5", g, EdgeId(3)), outcome_text(ExecResult<double>(util::fail(
                                                                 g.edge_weight_expectation(EdgeId(3)).error()))));
}

// The step evaluates its candidates a batch at a time: it keeps exactly the
// edges, and fails with exactly the first error, that evaluating edge by
// edge in id order gives (here edge 100's probability is exactly 0.5, and
// the failing edge sits in the second batch). Edges of another type lie
// between the candidates. Each road gives the same: the one walk over a
// graph's stored edges, sieving a base that is shared into a new one or
// reducing its own in place, and the general road of a graph with a
// pending change (read through the log), which rebuilds a shared base or
// keeps edges in its own. Each predicate and each graph names the roads it
// takes.
TEST(PrunePredicate, TheStepAgreesWithEdgeByEdgeEvaluation) {
  BeliefGraph g;
  g.add_node("P", {});
  g.add_node("P", {});
  std::vector<EdgeId> candidates;
  for (int i = 0; i < 200; ++i) {
    candidates.push_back(g.add_edge(NodeId(0), NodeId(1), "T", 1.0 + i, 201.0 - i));
    if (i % 3 == 0) g.add_edge(NodeId(1), NodeId(0), "U", 1.0, 1.0);
    if (i % 8 == 0) g.ensure_owned();
  }
  g.ensure_owned();
  const Roads batches{{"prune-predicate.batch"}, {"prune-predicate.edge-by-edge"}};
  const std::pair<const char*, Roads> predicates[] = {
      {"prob(edge) < 0.5", batches},
      {"prob(edge) * 2 - 1", batches},
      {"prob(edge)", batches},
      {"-(prob(edge) > 0.7)", batches},
      // The first batch answers; the second, which holds the failing edge,
      // goes edge by edge.
      {"1 / (prob(edge) - 0.5) < 0", {{"prune-predicate.batch", "prune-predicate.edge-by-edge"}, {}}},
      // No edge has a weight: no batch answers.
      {"weight(edge) < 1", {{"prune-predicate.edge-by-edge"}, {"prune-predicate.batch"}}},
  };
  for (const auto& [src, predicate_roads] : predicates) {
    SCOPED_TRACE(src);
    const expr::ExprIR ir = parse_metric_ir(src);
    const engine::expr_eval::PrunePredicate predicate(ir.to_ast());
    std::vector<EdgeId> expected;
    std::string first_error;
    for (EdgeId id : candidates) {
      const ExecResult<double> v = predicate.eval(g, id);
      if (!v) {
        first_error = outcome_text(v);
        break;
      }
      if (*v == 0.0) expected.push_back(id);
    }
    BeliefGraph shared = g;
    BeliefGraph owned = g;
    owned.ensure_owned();
    // A change to a graph whose base is shared first gives it a base of its
    // own: `pending_shared`'s base is shared by the copy made after it.
    BeliefGraph pending = g;
    pending.add_edge(NodeId(1), NodeId(1), "U", 1.0, 1.0);
    BeliefGraph pending_shared = g;
    pending_shared.add_edge(NodeId(1), NodeId(1), "U", 1.0, 1.0);
    const BeliefGraph sharer = pending_shared;
    struct Input {
      const char* what;
      BeliefGraph* graph;
      Roads roads;
    };
    const Input inputs[] = {
        {"shared", &shared, {{"prune.one-walk", "sieve.new-base"}, {"prune.general", "sieve.in-place"}}},
        {"owned", &owned, {{"prune.one-walk", "sieve.in-place"}, {"prune.general", "sieve.new-base"}}},
        {"pending", &pending,
         {{"prune.general", "prune-general.in-place"}, {"prune.one-walk", "prune-general.rebuild"}}},
        {"pending, shared", &pending_shared,
         {{"prune.general", "prune-general.rebuild"}, {"prune.one-walk", "prune-general.in-place"}}},
    };
    for (const auto& [what, input, roads] : inputs) {
      SCOPED_TRACE(what);
      const std::size_t others = input->base().edge_count() + input->deltas().size() - candidates.size();
      util::road_counts::reset();
      const auto pruned = engine::flow_exec::prune_edges({"T", ir}, predicate, std::move(*input));
      expect_roads(predicate_roads);
      if (!first_error.empty()) {
        ASSERT_FALSE(pruned.has_value());
        EXPECT_EQ(outcome_text(ExecResult<double>(util::fail(pruned.error()))), first_error);
        continue;
      }
      ASSERT_TRUE(pruned.has_value()) << pruned.error().message;
      std::vector<EdgeId> kept;
      for (EdgeId id : candidates) {
        if (pruned->base().has_edge(id)) kept.push_back(id);
      }
      EXPECT_EQ(kept, expected);
      EXPECT_EQ(pruned->base().edge_count(), others + expected.size());
      expect_roads(roads);
    }
  }
}

}  // namespace
}  // namespace nivorel::metrictest
