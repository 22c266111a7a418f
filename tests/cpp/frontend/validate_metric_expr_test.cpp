// Metric expression, metric-builder and prune predicate checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/validate/metric_expr_checks.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;

// `inner` placed where node functions are recognised.
ExprAst in_where(ExprAst inner) { return call("count_nodes", {named("label", var("L")), named("where", std::move(inner))}); }

// Every fold_nodes call built here starts with the named label L, and the extra arguments follow
// in the order given, so each row only has to vary init, step, where and order_by.
ExprAst fold(std::vector<CallArg> extra) {
  std::vector<CallArg> args{named("label", var("L"))};
  for (CallArg& a : extra) args.push_back(std::move(a));
  return call("fold_nodes", std::move(args));
}

// The rows are grouped into flow level, builder parts and node level. Each expected string is the
// first diagnostic the check reports. The Table test runs them with m0 as the only known metric
// variable.
std::vector<CheckCase> metric_cases() {
  std::vector<CheckCase> c;
  auto add = [&](const char* label, ExprAst e, std::string expected) {
    c.push_back(CheckCase{label, std::move(e), std::move(expected)});
  };
  // Flow level.
  add("count pipeline form", in_where(gt(expect("node", "score"), num(0.5))), "ok");
  // Outside a builder's where, E[node.x] gets the same bare-field message as a field inside an
  // unknown function (see the row at 108), so at flow level E is not treated as a node function.
  add("E at flow level", gt(expect("node", "x"), num(1)), "bare field access not supported in metric; use E[node.attr]");
  add("degree at flow level", call("degree", {pos(var("node"))}),
      "bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)");
  // 'value' is rejected anywhere outside a fold_nodes step, including at the top of a flow-level
  // expression.
  add("value at flow level", var("value"), "'value' is only valid inside fold_nodes step");
  add("known metric variable", bin(BinaryOp::Mul, var("m0"), num(2)), "ok");
  // m0 is in the test's NameSet and passes, while 'later' is not and is reported by name.
  add("unknown metric variable", bin(BinaryOp::Mul, var("m0"), var("later")), "unknown metric variable 'later'");
  // An exists subquery is rejected even when it has no where clause.
  add("exists", ExprAst::exists(pattern("a", "e", "b"), std::nullopt, false),
      "exists subqueries not supported in metric expressions");
  // Unknown functions pass at flow level as long as their arguments pass; the named argument
  // refers to the known m0.
  add("unknown function at flow level", call("foo", {pos(num(1)), named("k", var("m0"))}), "ok");
  add("unknown function with a field", call("foo", {pos(fld("node", "x"))}),
      "bare field access not supported in metric; use E[node.attr]");
  add("average", bin(BinaryOp::Div, call("sum_nodes", {named("label", var("L")), named("contrib", expect("node", "x"))}),
                     call("count_nodes", {named("label", var("L"))})),
      "ok");
  // Unary negation does not hide a builder call: the builder's own argument check still runs and
  // reports the missing label.
  add("negated builder", neg(call("count_nodes")), "count_nodes: missing 'label' argument");

  // Builder parts.
  add("count_nodes without label", call("count_nodes"), "count_nodes: missing 'label' argument");
  // A positional identifier fills the label slot, even one spelled 'node', which is rejected as a
  // bare node variable elsewhere at flow level.
  add("label is an identifier", call("count_nodes", {pos(var("node"))}), "ok");
  add("label may not be a field", call("count_nodes", {pos(fld("a", "b"))}),
      "bare field access not supported in metric; use E[node.attr]");
  // Named arguments take no position. The two positionals fill the first two positional slots
  // (label and where, as the row at 123 shows), so contrib at the third slot is still missing.
  add("positions count positional arguments only",
      call("sum_nodes", {named("label", var("L")), pos(num(1)), pos(expect("node", "x"))}),
      "sum_nodes: missing 'contrib' argument");
  add("sum_nodes by position", call("sum_nodes", {pos(var("L")), pos(gt(expect("node", "x"), num(0))), pos(expect("node", "y"))}),
      "ok");
  // With only a label, the missing contrib is reported and nothing is said about where, so where
  // is optional.
  add("sum_nodes checks label before contrib", call("sum_nodes", {pos(var("L"))}), "sum_nodes: missing 'contrib' argument");
  add("avg_degree without edge type", call("avg_degree", {pos(var("L"))}), "avg_degree: missing 'edge_type' argument");
  add("avg_degree", call("avg_degree", {pos(var("L")), pos(var("K")), named("min_prob", num(0.5))}), "ok");
  // min_prob must be a numeric literal: the known metric variable m0 is not accepted.
  add("avg_degree min_prob", call("avg_degree", {pos(var("L")), pos(var("K")), named("min_prob", var("m0"))}),
      "avg_degree: 'min_prob' must be numeric");
  // When both the label and min_prob are faulty, the label's field error is the one reported.
  add("avg_degree label before min_prob",
      call("avg_degree", {pos(fld("a", "b")), pos(var("K")), named("min_prob", var("m0"))}),
      "bare field access not supported in metric; use E[node.attr]");
  add("fold", fold({named("init", num(0)), named("step", bin(BinaryOp::Add, var("value"), expect("node", "x")))}), "ok");
  // With init missing, the init error comes first. The next row shows a lone init still needs a
  // step.
  add("fold without init", fold({named("step", num(1))}), "fold_nodes: missing 'init' argument");
  add("fold without step", fold({named("init", num(0))}), "fold_nodes: missing 'step' argument");
  // The three rows from here reject 'value' in init, where and order_by: it is allowed only in
  // step.
  add("value in fold init", fold({named("init", var("value")), named("step", num(1))}),
      "'value' is only valid inside fold_nodes step");
  add("value in fold where", fold({named("where", var("value")), named("init", num(0)), named("step", num(1))}),
      "'value' is only valid inside fold_nodes step");
  add("value in fold order_by", fold({named("order_by", var("value")), named("init", num(0)), named("step", num(1))}),
      "'value' is only valid inside fold_nodes step");
  // init is checked as a flow-level expression, so E[node.x] there is reported as bare field
  // access.
  add("fold init is flow level", fold({named("init", expect("node", "x")), named("step", num(1))}),
      "bare field access not supported in metric; use E[node.attr]");

  // Node level.
  add("quantile", in_where(gt(call("quantile", {pos(fld("node", "x")), pos(num(0.9))}), num(1))), "ok");
  // p must be a numeric literal. An arithmetic expression that would evaluate to 0.9 is still
  // rejected.
  add("quantile with computed p",
      in_where(call("quantile", {pos(fld("node", "x")), pos(bin(BinaryOp::Sub, num(1), num(0.1)))})),
      "quantile(): p must be numeric");
  // Only positional arguments are counted for arity, and the named argument's unknown variable zzz
  // is not reported.
  add("quantile named arguments not counted",
      in_where(call("quantile", {pos(fld("node", "x")), pos(num(0.9)), named("extra", var("zzz"))})), "ok");
  add("ci_lo with one argument", in_where(call("ci_lo", {pos(fld("node", "x"))})),
      "ci_lo(): requires node.attr and numeric p");
  add("variance with two arguments", in_where(call("variance", {pos(fld("node", "x")), pos(num(1))})),
      "variance[] expects one positional argument");
  // E at node level must wrap a field of the variable named 'node'. The next row shows that a bare
  // variable inside E gets a different message.
  add("E of another variable", in_where(expect("a", "x")), "metric node function requires node.attr with 'node' variable");
  add("E of node itself", in_where(call("E", {pos(var("node"))})), "metric node function requires a field expression");
  // At node level an unknown function is an error, unlike at flow level (the row at 107).
  add("unsupported node function", in_where(call("foo", {pos(num(1))})),
      "unsupported function 'foo' in node metric expression");
  add("degree at node level", in_where(gt(call("degree", {pos(var("node")), named("min_prob", num(0.5))}), num(1))), "ok");
  add("degree of another variable", in_where(call("degree", {pos(var("x"))})), "degree(): first argument must be 'node'");
  // Named argument values of degree are checked as expressions, so 'value' there is still
  // rejected.
  add("degree named value", in_where(call("degree", {pos(var("node")), named("min_prob", var("value"))})),
      "'value' is only valid inside fold_nodes step");
  add("entropy with one argument", in_where(call("entropy", {pos(var("node"))})),
      "entropy(): requires node and edge_type arguments");
  add("entropy of another variable", in_where(call("entropy", {pos(var("x")), pos(var("K"))})),
      "entropy(): first argument must be 'node' in metric expressions");
  add("entropy edge type", in_where(call("entropy", {pos(var("node")), pos(num(1))})),
      "entropy(): edge_type must be an identifier");
  // Only the first two entropy arguments are checked; a field as the third passes.
  add("entropy further arguments unchecked", in_where(call("entropy", {pos(var("node")), pos(var("K")), pos(fld("a", "b"))})),
      "ok");
  add("bare node at node level", in_where(var("node")),
      "bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)");
  // A builder nested inside another builder's where still gets its own argument check.
  add("builder inside where", in_where(gt(call("count_nodes"), num(1))), "count_nodes: missing 'label' argument");
  return c;
}

// Every row uses the same FlowMetric context, vars {m0}, default MetricFlags and no source range,
// so the messages carry no position.
TEST(MetricExprChecks, Table) {
  NameSet vars{"m0"};
  const errors::ValidationContext ctx = errors::ValidationContext::FlowMetric{"f", "m"};
  expect_messages(metric_cases(), [&](const ExprAst& e) {
    return validate_metric_expr_scoped(e, vars, MetricFlags{}, ctx, std::nullopt);
  });
}

// Forty named arguments each name an undeclared variable checked against an empty NameSet. The one
// reported is z1, the first in source order.
TEST(MetricExprChecks, NodeLevelDegreeNamedValuesInSourceOrder) {
  std::vector<CallArg> args{pos(var("node"))};
  for (int i = 1; i <= 40; ++i) args.push_back(named("n" + std::to_string(i), var("z" + std::to_string(i))));
  const errors::ValidationContext ctx = errors::ValidationContext::FlowMetric{"f", "m"};
  EXPECT_EQ(message_of(validate_metric_expr_scoped(in_where(call("degree", args)), NameSet{}, MetricFlags{}, ctx,
                                                   std::nullopt)),
            "unknown metric variable 'z1'");
}

// These are checked as prune_edges predicates, where only prob and weight calls are constrained
// and every other node passes.
std::vector<CheckCase> prune_cases() {
  std::vector<CheckCase> c;
  auto add = [&](const char* label, ExprAst e, std::string expected) {
    c.push_back(CheckCase{label, std::move(e), std::move(expected)});
  };
  add("prob and weight of the edge",
      bin(BinaryOp::And, bin(BinaryOp::Lt, call("prob", {pos(var("edge"))}), num(0.1)),
          gt(call("weight", {pos(var("edge"))}), num(2))),
      "ok");
  add("prob of another variable", bin(BinaryOp::Lt, call("prob", {pos(var("e"))}), num(0.1)),
      "prob(): argument must be 'edge' in prune_edges predicate");
  // The three rows from here require exactly one positional argument and no named argument, for
  // both prob and weight.
  add("weight without argument", call("weight"), "weight(): expected single positional argument");
  add("prob with two arguments", call("prob", {pos(var("edge")), pos(num(1))}), "prob(): expected single positional argument");
  add("prob with a named argument", call("prob", {pos(var("edge")), named("p", num(1))}),
      "prob(): expected single positional argument");
  add("other things pass", gt(fld("a", "x"), call("foo", {pos(var("q"))})), "ok");
  // The walk enters the arguments of other calls, including named ones, to find a nested weight
  // call.
  add("calls inside calls", call("foo", {named("k", call("weight", {pos(var("x"))}))}),
      "weight(): argument must be 'edge' in prune_edges predicate");
  // The walk also enters the target expression of a field access.
  add("inside a field target", ExprAst::field(call("prob", {pos(var("x"))}), "y"),
      "prob(): argument must be 'edge' in prune_edges predicate");
  // Both operands are faulty, and the left one is reported.
  add("left side first", bin(BinaryOp::Or, call("prob", {pos(var("x"))}), call("weight")),
      "prob(): argument must be 'edge' in prune_edges predicate");
  // The where clause of an exists subquery is not walked, so its faulty prob call passes.
  add("exists is not entered",
      ExprAst::exists(pattern("a", "e", "b"), call("prob", {pos(var("x"))}), false), "ok");
  return c;
}

TEST(PrunePredicateChecks, Table) {
  const errors::ValidationContext ctx = errors::ValidationContext::PrunePredicate{"f", "g", "REL"};
  expect_messages(prune_cases(),
                  [&](const ExprAst& e) { return validate_prune_predicate_with_ctx(e, ctx, std::nullopt); });
  // With a source range, the display text adds the context prefix built from the PrunePredicate
  // fields and the range as line:column-line:column.
  EXPECT_EQ(outcome(validate_prune_predicate_with_ctx(call("weight"), ctx, errors::SourceRange{4, 30, 4, 38})),
            "validation error [flow 'f' graph 'g' prune_edges REL predicate]: weight(): expected single positional "
            "argument (at 4:30-4:38)");
}

}  // namespace
}  // namespace nivorel::validate
