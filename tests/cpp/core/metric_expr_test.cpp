// Flow-level metric expressions: literals, variables, operators and their
// refusals. Every case runs interpreted and lowered and must agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/metrics/metric_registry.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

// One table row: a metric source and the outcome_text that all evaluators in eval_both must
// produce, either a formatted value or "Kind: message".
struct Case {
  std::string source;
  std::string expected;  // outcome_text
};

// "big" is near the largest double, so "big * 10" overflows to infinity. "zero" is +0.0, so
// negating it shows the sign of the result.
engine::metrics::MetricVariables flow_vars() {
  return {{"a", 2.0}, {"b", 0.5}, {"n", kNaN}, {"inf", kInf}, {"big", 1e308}, {"zero", 0.0}};
}

// "not 0.0000000000001" gives 0.0, so any non-zero value counts as true, however small it is.
TEST(MetricExpr, LiteralsVariablesAndUnaryPassUnchecked) {
  const std::vector<Case> cases = {
      {"1.5", "1.5"},
      {"true", "1.0"},
      {"false", "0.0"},
      {"a", "2.0"},
      // Variables, literals and unary results are never checked for finiteness.
      {"n", "NaN"},
      {"inf", "inf"},
      {"-inf", "-inf"},
      {"-zero", "-0.0"},
      {"-0", "-0.0"},
      {"not 0", "1.0"},
      {"not -0", "1.0"},
      {"not 0.0000000000001", "0.0"},
      {"not n", "0.0"},
      {"missing", "Validation: unknown metric variable 'missing'"},
      {"-missing", "Validation: unknown metric variable 'missing'"},
  };
  // eval_both runs each case through the engine, the reference interpreter and the reference
  // context, and checks that they agree. Streaming c.source names the failing row.
  const BeliefGraph g = metric_graph();
  for (const Case& c : cases) EXPECT_EQ(eval_both(c.source, g, flow_vars()), c.expected) << c.source;
}

// The division guard refuses more than exact zero. Dividing by 2e-12 gives 5e11, but dividing by
// -1e-13 is refused, so divisors are refused below a magnitude somewhere between those two values.
// "and" and "or" do not short-circuit: "0 and 1 / 0" still reports the division.
TEST(MetricExpr, ArithmeticAndRefusals) {
  const std::vector<Case> cases = {
      {"a + b * 2", "3.0"},
      {"a - 3", "-1.0"},
      {"a / 4", "0.5"},
      {"1 / 0.000000000002", "500000000000.0"},
      {"1 / 0", "Validation: division by zero in metric expression"},
      {"1 / -0.0000000000001", "Validation: division by zero in metric expression"},
      // A NaN divisor passes the division guard and fails as non-finite.
      {"a / n", "Validation: metric expression produced non-finite value: NaN"},
      {"n + 0", "Validation: metric expression produced non-finite value: NaN"},
      {"big * 10", "Validation: metric expression produced non-finite value: inf"},
      {"-big * 10", "Validation: metric expression produced non-finite value: -inf"},
      {"inf - inf", "Validation: metric expression produced non-finite value: NaN"},
      // The left operand's error comes first; both operands always run.
      {"missing + 1 / 0", "Validation: unknown metric variable 'missing'"},
      {"1 / 0 + missing", "Validation: division by zero in metric expression"},
      {"0 and 1 / 0", "Validation: division by zero in metric expression"},
      {"1 or missing", "Validation: unknown metric variable 'missing'"},
  };
  const BeliefGraph g = metric_graph();
  for (const Case& c : cases) EXPECT_EQ(eval_both(c.source, g, flow_vars()), c.expected) << c.source;
}

// Equality uses a tolerance. A difference of 1e-13 from 2 compares equal, but a difference of
// 2e-12 does not, and this also makes 0.1 + 0.2 == 0.3 true.
TEST(MetricExpr, ComparisonsAndLogic) {
  const std::vector<Case> cases = {
      {"0.1 + 0.2 == 0.3", "1.0"},
      {"a == 2.0000000000001", "1.0"},
      {"a != 2.0000000000001", "0.0"},
      {"a == 2.000000000002", "0.0"},
      {"a != 2.000000000002", "1.0"},
      // Every comparison with a NaN operand is false, != included.
      {"n == n", "0.0"},
      {"n != 1", "0.0"},
      {"1 != n", "0.0"},
      {"n < 1", "0.0"},
      {"n <= 1", "0.0"},
      {"n > 1", "0.0"},
      {"n >= 1", "0.0"},
      {"a < 2", "0.0"},
      {"a <= 2", "1.0"},
      {"a > b", "1.0"},
      {"a >= 2.5", "0.0"},
      {"inf > big", "1.0"},
      // NaN counts as true in and / or; so does any non-zero value.
      {"n and 1", "1.0"},
      {"0 or n", "1.0"},
      {"0 and 1", "0.0"},
      {"-0 or 0", "0.0"},
      {"b and a", "1.0"},
  };
  const BeliefGraph g = metric_graph();
  for (const Case& c : cases) EXPECT_EQ(eval_both(c.source, g, flow_vars()), c.expected) << c.source;
}

// Function names match exactly, so "Count_nodes" is unknown. In "count_nodes(Person) + m" the
// aggregate call succeeds and the unknown variable is the error reported.
TEST(MetricExpr, WhatTheFlowLevelRefuses) {
  const std::vector<Case> cases = {
      {"n.x", "Validation: bare field access not supported in metric; use E[node.attr]"},
      {"E[n.x]", "Validation: unknown metric function 'E'"},
      {"Count_nodes(Person)", "Validation: unknown metric function 'Count_nodes'"},
      {"count_nodes(Person) + m", "Validation: unknown metric variable 'm'"},
  };
  const BeliefGraph g = metric_graph();
  for (const Case& c : cases) EXPECT_EQ(eval_both(c.source, g, flow_vars()), c.expected) << c.source;

  // The pattern a -[e]-> b is assembled field by field and wrapped in ExprIR directly, so the case
  // does not depend on the parser. It is evaluated with no variables.
  ast::PatternItem p;
  p.src.var = "a";
  p.edge.var = "e";
  p.dst.var = "b";
  const expr::ExprIR exists = expr::ExprIR::from(ast::ExprAst::exists(p, std::nullopt, false));
  EXPECT_EQ(eval_both(exists, g), "Validation: exists subqueries not supported in metric expressions");
}

// A function registered by the caller: its value is returned unchecked.
class ConstantFn final : public engine::metrics::MetricFn {
 public:
  // Holds any double, including NaN or infinity, and returns it as it is.
  explicit ConstantFn(double v) : v_(v) {}
  // Ignores the graph, the arguments and the variables, so every call gives v_.
  ExecResult<double> eval(const BeliefGraph&, const engine::metrics::MetricArgs&, const engine::metrics::MetricVariables&) const override {
    return v_;
  }

 private:
  double v_;
};

// A call's value is not checked for finiteness, and unary minus passes it on. Only the binary "*
// 1" refuses the infinity.
TEST(MetricRegistry, RegisteringReplacesAndCallValuesAreUnchecked) {
  const BeliefGraph g = metric_graph();
  engine::metrics::MetricRegistry r = engine::metrics::MetricRegistry::with_builtins();
  for (const char* name : {"count_nodes", "sum_nodes", "fold_nodes", "avg_degree"}) {
    EXPECT_NE(r.find(name), nullptr) << name;
  }
  // Every aggregate row of the built-in table has its implementation.
  for (const builtins::Builtin& row : builtins::all_builtins()) {
    // Rows with Arity::Parts are the aggregates, and each of them must resolve in the built-in
    // registry.
    if (row.arity == builtins::Arity::Parts) {
      EXPECT_NE(r.find(row.name), nullptr) << row.name;
    }
  }
  // Lookup is case-sensitive, matching the flow-level refusal of "Count_nodes".
  EXPECT_EQ(r.find("Count_nodes"), nullptr);
  EXPECT_EQ(outcome_text(engine::metrics::eval_metric_expr(parse_metric("count_nodes(Person)"), g, r, {})), "3.0");
  // register_function under an existing name replaces the built-in. The next evaluation returns
  // kInf instead of the count of 3.
  r.register_function("count_nodes", std::make_shared<const ConstantFn>(kInf));
  EXPECT_EQ(outcome_text(engine::metrics::eval_metric_expr(parse_metric("count_nodes(Person)"), g, r, {})), "inf");
  EXPECT_EQ(outcome_text(engine::metrics::eval_metric_expr(parse_metric("-count_nodes(Person)"), g, r, {})), "-inf");
  EXPECT_EQ(outcome_text(engine::metrics::eval_metric_expr(parse_metric("count_nodes(Person) * 1"), g, r, {})),
            "Validation: metric expression produced non-finite value: inf");
}

// Positional arguments keep their order and skip named ones. A repeated name keeps its last value,
// so "k" is 2 and there are two named entries, k and j.
TEST(MetricArgs, PositionalInOrderAndLaterNamedReplaces) {
  const ast::ExprAst call = parse_metric("f(A, k = 1, B, k = 2, j = 3)");
  const engine::metrics::MetricArgs args = engine::metrics::MetricArgs::from_call_args(call.as<ast::ExprAst::Call>().args);
  ASSERT_EQ(args.positional.size(), 2u);
  EXPECT_EQ(args.positional[0]->as<ast::ExprAst::Var>().name, "A");
  EXPECT_EQ(args.positional[1]->as<ast::ExprAst::Var>().name, "B");
  EXPECT_EQ(args.named.size(), 2u);
  EXPECT_EQ(args.find_named("k")->as<ast::ExprAst::Number>().value, 2.0);
  // named_or_positional prefers the named entry, even over positional index 0, and falls back to
  // the positional at the given index when the name is absent. It returns nullptr past the end,
  // here at index 2.
  EXPECT_EQ(args.named_or_positional("j", 0)->as<ast::ExprAst::Number>().value, 3.0);
  EXPECT_EQ(args.named_or_positional("z", 1)->as<ast::ExprAst::Var>().name, "B");
  EXPECT_EQ(args.named_or_positional("z", 2), nullptr);
}

}  // namespace
}  // namespace nivorel::metrictest
