// The metric step of a flow run, and the lowering cache: when it lowers,
// that lowered programs agree with the interpreter, and the two faults it
// must not have (a program shared by different definitions of one metric
// name; `!=` of a NaN operand).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/engine/flow_exec/flow_metrics.hpp"
#include "core/engine/flow_exec/lowered_program.hpp"
#include "ir/flow/flow_ir.hpp"
#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

using engine::flow_exec::FlowExprEvaluator;
using engine::flow_exec::InterpreterFlowExprEvaluator;
using engine::flow_exec::LoweredExprEvaluator;
using engine::flow_exec::LoweredExprState;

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

  ExecResult<void> run(const flow::FlowIR& flow, FlowExprEvaluator& evaluator) {
    return engine::flow_exec::evaluate_metrics(flow, &prior, result, evaluator);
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

// Runs the step with the interpreter and with the lowering cache (threshold
// 1) and expects the same metrics, exports and error.
StepOutcome run_both(const std::string& body, StepRun base = two_graphs()) {
  const flow::FlowIR flow = parse_flow(body);
  StepOutcome interpreted{base};
  StepOutcome lowered{base};
  InterpreterFlowExprEvaluator interpreter;
  LoweredExprState state;
  LoweredExprEvaluator cache(state, 1, 1);
  if (auto r = interpreted.run.run(flow, interpreter); !r) interpreted.error = outcome_text(ExecResult<double>(util::fail(r.error())));
  if (auto r = lowered.run.run(flow, cache); !r) lowered.error = outcome_text(ExecResult<double>(util::fail(r.error())));
  EXPECT_EQ(interpreted.error, lowered.error) << body;
  EXPECT_EQ(interpreted.run.result.metrics, lowered.run.result.metrics) << body;
  EXPECT_EQ(interpreted.run.result.metric_exports, lowered.run.result.metric_exports) << body;
  return interpreted;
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

// --- lowering ---

TEST(LoweredCache, MetricThresholdAndFallback) {
  const BeliefGraph g = metric_graph();
  const metrics::MetricRegistry registry = metrics::MetricRegistry::with_builtins();
  const metrics::MetricVariables vars = {{"a", 1.0}, {"zero", 0.0}};
  LoweredExprState state;
  LoweredExprEvaluator cache(state);
  const expr::ExprIR e = parse_metric_ir("a / zero");
  const std::string interpreted = "Validation: division by zero in metric expression";
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(outcome_text(cache.eval_metric_expr("F", "m", e, g, registry, vars)), interpreted);
    ASSERT_EQ(state.metric_cache.size(), 1u);
    const auto& entry = state.metric_cache.begin()->second;
    EXPECT_EQ(entry.hits, static_cast<std::uint64_t>(i));
    // Lowered at the eighth request; a failed run keeps the program.
    EXPECT_EQ(entry.program.has_value(), i >= 8) << i;
  }
  // An absent variable: the program fails and the interpreter reports it.
  const expr::ExprIR q = parse_metric_ir("q + 1");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(outcome_text(cache.eval_metric_expr("F", "q", q, g, registry, vars)),
              "Validation: unknown metric variable 'q'");
  }
  // A call is never lowered: the key is marked and interpreted from then on.
  const expr::ExprIR c = parse_metric_ir("count_nodes(Person) + a");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(outcome_text(cache.eval_metric_expr("F", "c", c, g, registry, vars)), "4.0");
  }
  for (const auto& [key, entry] : state.metric_cache) {
    if (key.metric != "c") continue;
    EXPECT_TRUE(entry.failed);
    EXPECT_FALSE(entry.program.has_value());
    EXPECT_EQ(entry.hits, 10u);
  }
}

TEST(LoweredCache, EachDefinitionOfANameRunsItsOwnExpression) {
  // Eight definitions of m with one expression get it lowered; the ninth
  // definition has another expression and must not run that program.
  std::string body = kGraphs + "import_metric a as a\nimport_metric b as b\n";
  for (int i = 0; i < 8; ++i) body += "metric m = a + 1\n";
  body += "metric m = b + 1\nexport_metric m as \"out\"";
  StepRun run = two_graphs();
  run.prior.metric_exports = {{"a", 1.0}, {"b", 5.0}};
  LoweredExprState state;
  LoweredExprEvaluator cache(state);
  ASSERT_TRUE(run.run(parse_flow(body), cache).has_value());
  EXPECT_EQ(run.result.metrics.at("m"), 6.0);
  EXPECT_EQ(run.result.metric_exports.at("out"), 6.0);
  std::size_t lowered = 0;
  for (const auto& [key, entry] : state.metric_cache) lowered += entry.program.has_value() ? 1 : 0;
  EXPECT_EQ(lowered, 1u);

  // A lowered program reads the variables of its own request.
  body = kGraphs;
  for (int i = 0; i < 9; ++i) body += "metric k = " + std::to_string(i) + "\nmetric m = k * 10\n";
  StepRun again = two_graphs();
  LoweredExprState state2;
  LoweredExprEvaluator cache2(state2);
  ASSERT_TRUE(again.run(parse_flow(body), cache2).has_value());
  EXPECT_EQ(again.result.metrics.at("m"), 80.0);

  // Keys tell 0.0 and -0.0 apart.
  EXPECT_NE(engine::flow_exec::expr_fingerprint(parse_metric_ir("a * 0")),
            engine::flow_exec::expr_fingerprint(parse_metric_ir("a * -0")));
  EXPECT_NE(engine::flow_exec::expr_fingerprint(expr::ExprIR::from(parse_metric("a * 0"))),
            engine::flow_exec::expr_fingerprint(expr::ExprIR::number(-0.0)));
}

TEST(LoweredCache, NotEqualWithNaNIsFalseLikeTheInterpreter) {
  const metrics::MetricVariables vars = {{"n", kNaN}};
  for (const char* src : {"n != 1", "1 != n", "n != n", "not (n == 1)"}) {
    auto program = engine::flow_exec::lower_metric_expr(parse_metric_ir(src));
    ASSERT_TRUE(program.has_value()) << src;
    std::optional<double> v = engine::flow_exec::run_lowered(*program, vars);
    ASSERT_TRUE(v.has_value()) << src;
    EXPECT_EQ(*v, std::string(src) == "not (n == 1)" ? 1.0 : 0.0) << src;
    EXPECT_EQ(outcome_text(*v), eval_both(src, metric_graph(), vars)) << src;
  }
}

TEST(LoweredProgram, RegistersInPostOrder) {
  auto p = engine::flow_exec::lower_metric_expr(parse_metric_ir("-(a + 2) * true"));
  ASSERT_TRUE(p.has_value());
  using engine::flow_exec::LoweredBinary;
  using engine::flow_exec::LoweredBool;
  using engine::flow_exec::LoweredConst;
  using engine::flow_exec::LoweredMetricOp;
  using engine::flow_exec::LoweredUnary;
  const std::vector<LoweredMetricOp> expected = {
      LoweredMetricOp::Var{0, "a"},
      LoweredConst{1, 2.0},
      LoweredBinary{ast::BinaryOp::Add, 2, 0, 1},
      LoweredUnary{ast::UnaryOp::Neg, 3, 2},
      LoweredBool{4, true},
      LoweredBinary{ast::BinaryOp::Mul, 5, 3, 4},
  };
  EXPECT_EQ(p->ops, expected);
  EXPECT_EQ(p->result_register, 5u);
  EXPECT_EQ(p->register_count, 6u);

  for (const char* refused : {"E[node.x]", "n.x", "count_nodes(P) + 1", "1 + f()"}) {
    EXPECT_FALSE(engine::flow_exec::lower_metric_expr(parse_metric_ir(refused)).has_value()) << refused;
  }
  EXPECT_TRUE(engine::flow_exec::lower_prune_predicate(parse_metric_ir("prob(edge) < 0.5 or true")).has_value());
  for (const char* refused : {"prob(e)", "prob(edge, edge)", "prob(k = edge)", "weight(edge)", "x", "edge.x",
                              "prob(edge, k = 1)"}) {
    EXPECT_FALSE(engine::flow_exec::lower_prune_predicate(parse_metric_ir(refused)).has_value()) << refused;
  }
}

// --- prune predicates ---

std::string prune_both(const std::string& source, const BeliefGraph& g, EdgeId edge) {
  const expr::ExprIR e = parse_metric_ir(source);
  InterpreterFlowExprEvaluator interpreter;
  LoweredExprState state;
  LoweredExprEvaluator cache(state, 1, 1);
  const std::string a = outcome_text(interpreter.eval_prune_predicate("F", "g", 0, e, g, edge));
  const std::string b = outcome_text(cache.eval_prune_predicate("F", "g", 0, e, g, edge));
  EXPECT_EQ(a, b) << source;
  return a;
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
}

TEST(PrunePredicate, LoweredFromTheSixtyFourthCandidateOn) {
  BeliefGraph g;
  g.add_node("P", {});
  g.add_node("P", {});
  for (int i = 0; i < 200; ++i) g.add_edge(NodeId(0), NodeId(1), "T", 1.0 + i, 200.0 - i);
  g.ensure_owned();
  const expr::ExprIR lowerable = parse_metric_ir("prob(edge) < 0.5");
  const expr::ExprIR weighted = parse_metric_ir("weight(edge) < 0.5");
  InterpreterFlowExprEvaluator interpreter;
  LoweredExprState state;
  LoweredExprEvaluator cache(state);
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::string expected = outcome_text(interpreter.eval_prune_predicate("F", "g", 2, lowerable, g, EdgeId(i)));
    EXPECT_EQ(outcome_text(cache.eval_prune_predicate("F", "g", 2, lowerable, g, EdgeId(i))), expected) << i;
    kept += expected == "0.0" ? 1 : 0;
    const auto& entry = state.prune_cache.at({"F", "g", 2});
    EXPECT_EQ(entry.program.has_value(), i + 1 >= 64) << i;
    EXPECT_EQ(outcome_text(cache.eval_prune_predicate("F", "g", 3, weighted, g, EdgeId(i))),
              outcome_text(interpreter.eval_prune_predicate("F", "g", 3, weighted, g, EdgeId(i))));
  }
  EXPECT_EQ(kept, 100u);
  EXPECT_TRUE(state.prune_cache.at({"F", "g", 3}).failed);
  // A lowered program whose edge query fails hands over to the interpreter.
  EXPECT_EQ(outcome_text(cache.eval_prune_predicate("F", "g", 2, lowerable, g, EdgeId(500))), "Internal: missing edge");
}

}  // namespace
}  // namespace nivorel::metrictest
