// Rule expression checks: variables in scope, bare fields, exists placement
// and the argument forms of the rule built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/validate/rule_scope.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;

// from_patterns binds the pattern's end names as node variables and its middle name as the edge
// variable; the rows below rely on a and b being nodes and e an edge.
RuleScope test_scope() {
  // Node variables a and b, edge variable e, let variable k.
  RuleScope scope = RuleScope::from_patterns({pattern("a", "e", "b")});
  // Let variables come from actions, not patterns, so they are added by hand.
  scope.let_vars.insert("k");
  return scope;
}

// The exists pattern binds nodes x and y of type L and edge f of type T; these names are in scope
// only inside the exists' own where.
ast::ExprAst exists_xy(std::optional<ast::ExprAst> where) {
  return ast::ExprAst::exists(ast::PatternItem{{"x", "L"}, {"f", "T"}, {"y", "L"}}, std::move(where), false);
}

// Rows checked as where clauses, which admit exists subqueries.
std::vector<CheckCase> cases() {
  std::vector<CheckCase> c;
  // add moves each expression into the table in declaration order.
  auto add = [&](const char* label, ast::ExprAst e, std::string expected) {
    c.push_back(CheckCase{label, std::move(e), std::move(expected)});
  };
  // Variables and fields.
  add("known variables", bin(BinaryOp::And, var("a"), bin(BinaryOp::Or, var("e"), var("k"))), "ok");
  add("unknown variable", var("z"), "unknown variable 'z'");
  // Checks run on the left operand first and stop at the first failure, so z2 is never reported.
  add("left side reported first", bin(BinaryOp::Add, var("z1"), var("z2")), "unknown variable 'z1'");
  // Neither arithmetic negation nor logical not stops the check of its operand.
  add("unary is transparent", neg(ExprAst::unary(ast::UnaryOp::Not, var("z"))), "unknown variable 'z'");
  // A field read that is not wrapped in E[] or another built-in is refused in rule expressions.
  add("bare field", gt(fld("a", "x"), num(1)),
      "Bare field access in rule expression is not allowed; use E[NodeVar.attr] or prob(...)");
  add("E of node field", gt(expect("a", "x"), num(1)), "ok");

  // Exists.
  add("not exists with where", ExprAst::unary(ast::UnaryOp::Not, exists_xy(gt(expect("y", "v"), num(1)))), "ok");
  add("exists without where", exists_xy(std::nullopt), "ok");
  // An exists may sit under not and under and, but one inside a call argument is refused even in a
  // where clause.
  add("exists inside a call argument", call("foo", {pos(exists_xy(std::nullopt))}),
      "exists subqueries are only allowed in rule where clauses");
  // After the exists ends, y is no longer a node variable, so the second E[y.v] fails the
  // NodeVar.attr rule instead of reporting an unknown variable.
  add("exists variables end with the exists",
      bin(BinaryOp::And, exists_xy(gt(expect("y", "v"), num(0))), gt(expect("y", "v"), num(1))),
      "E[]: must be NodeVar.attr");
  add("exists edge variable usable inside", exists_xy(gt(call("prob", {pos(var("f"))}), num(0.5))), "ok");

  // E and the moment functions.
  add("E with two arguments", call("E", {pos(fld("a", "x")), pos(num(1))}), "E[]: expected single positional argument");
  add("E with a named argument", call("E", {pos(fld("a", "x")), named("p", num(1))}),
      "E[]: expected single positional argument");
  // The argument must be a field access whose base is a node variable; a field of edge e passes
  // the first test and fails the second.
  add("E of a variable", call("E", {pos(var("a"))}), "E[]: must be a field access expression");
  add("E of an edge field", call("E", {pos(fld("e", "x"))}), "E[]: must be NodeVar.attr");
  // variance and stddev share E's checks, each with its own name in the message.
  add("variance of a variable", call("variance", {pos(var("a"))}), "variance(): must be a field access expression");
  add("stddev without arguments", call("stddev"), "stddev(): expected single positional argument");
  add("effective_n of a node field", call("effective_n", {pos(fld("b", "y"))}), "ok");

  // quantile, ci_lo, ci_hi.
  add("quantile", call("quantile", {pos(fld("a", "x")), pos(num(0.9))}), "ok");
  // p must be a number literal: 1 - 0.1 and -0.1 are refused although both have numeric values.
  add("quantile with computed p", call("quantile", {pos(fld("a", "x")), pos(bin(BinaryOp::Sub, num(1), num(0.1)))}),
      "quantile(): p must be numeric");
  add("quantile with negated p", call("quantile", {pos(fld("a", "x")), pos(neg(num(0.1)))}),
      "quantile(): p must be numeric");
  // ci_lo and ci_hi take exactly the field and p; a missing p and an extra named argument give the
  // same message.
  add("ci_lo with one argument", call("ci_lo", {pos(fld("a", "x"))}), "ci_lo(): expected field and numeric p");
  add("ci_hi with a named argument", call("ci_hi", {pos(fld("a", "x")), pos(num(0.9)), named("z", num(1))}),
      "ci_hi(): expected field and numeric p");
  // The field checks of quantile print the name without parentheses, unlike its argument-form
  // messages.
  add("quantile of a variable", call("quantile", {pos(var("a")), pos(num(0.9))}),
      "quantile: must be a field access expression");
  add("quantile of an edge field", call("quantile", {pos(fld("e", "x")), pos(num(0.9))}),
      "quantile: must be NodeVar.attr");

  // cov, corr.
  add("cov", call("cov", {pos(fld("a", "x")), pos(fld("b", "y"))}), "ok");
  // cov and corr need two positional arguments, and the second is held to NodeVar.attr as well.
  add("cov with one argument", call("cov", {pos(fld("a", "x"))}),
      "cov(): expected two positional NodeVar.attr arguments");
  add("corr second argument", call("corr", {pos(fld("a", "x")), pos(fld("e", "w"))}), "corr: must be NodeVar.attr");

  // prob.
  add("prob of an edge", call("prob", {pos(var("e"))}), "ok");
  // prob accepts an edge variable or a comparison; a node variable or a number literal is neither.
  add("prob of a node variable", call("prob", {pos(var("a"))}), "prob(): argument must be an edge variable");
  add("prob of a number", call("prob", {pos(num(1))}), "prob(): argument must be an edge variable");
  add("prob with two arguments", call("prob", {pos(var("e")), pos(num(1))}),
      "prob(): expected single positional argument");
  // Of the comparison operators, = and != are refused, while >, < and <= are accepted in the rows
  // here.
  add("prob of equality", call("prob", {pos(bin(BinaryOp::Eq, fld("a", "x"), num(1)))}),
      "prob(): only supports comparisons like prob(A > B)");
  add("prob of inequality", call("prob", {pos(bin(BinaryOp::Ne, fld("a", "x"), fld("b", "x")))}),
      "prob(): only supports comparisons like prob(A > B)");
  // Each operand must be a node field or a plain number literal, so true and -1 both fail.
  add("prob against a flag", call("prob", {pos(gt(fld("a", "x"), ExprAst::boolean(true)))}),
      "prob(): only supports node.attr or numeric in comparisons");
  add("prob against a negated number", call("prob", {pos(gt(fld("a", "x"), neg(num(1))))}),
      "prob(): only supports node.attr or numeric in comparisons");
  // With only literals there is no field to test, so the comparison passes; a field of edge e
  // fails because its base is not a node variable.
  add("prob of two numbers", call("prob", {pos(bin(BinaryOp::Lt, num(0.5), num(0.7)))}), "ok");
  add("prob of an edge field", call("prob", {pos(bin(BinaryOp::Le, fld("e", "w"), num(1)))}),
      "prob(): comparison must reference node variables");

  // prob_correlated.
  add("prob_correlated", call("prob_correlated", {pos(gt(fld("a", "x"), fld("b", "x"))), named("rho", num(0.2))}),
      "ok");
  add("prob_correlated without arguments", call("prob_correlated"),
      "prob_correlated(): expected single positional comparison argument");
  add("prob_correlated unknown name", call("prob_correlated", {pos(gt(fld("a", "x"), num(1))), named("q", num(1))}),
      "prob_correlated(): unknown named argument 'q'; expected rho");
  // rho's expression is checked before the positional argument: a would fail as a non-comparison,
  // yet the unbound z in rho is reported.
  add("prob_correlated rho before the comparison", call("prob_correlated", {pos(var("a")), named("rho", var("z"))}),
      "unknown variable 'z'");
  add("prob_correlated of a variable", call("prob_correlated", {pos(var("a"))}),
      "prob_correlated(): argument must be a comparison expression");
  add("prob_correlated of equality", call("prob_correlated", {pos(bin(BinaryOp::Eq, fld("a", "x"), num(1)))}),
      "prob_correlated(): only supports comparisons like prob_correlated(A > B)");
  // Operand faults reuse prob's message, prefix included.
  add("prob_correlated operand", call("prob_correlated", {pos(gt(var("a"), num(1)))}),
      "prob(): only supports node.attr or numeric in comparisons");

  // credible.
  add("credible", call("credible", {pos(var("e")), named("p", num(0.9)), named("rho", num(0.2))}), "ok");
  add("credible of a comparison", call("credible", {pos(gt(fld("a", "x"), num(1)))}), "ok");
  add("credible unknown name", call("credible", {pos(var("e")), named("q", num(1))}),
      "credible(): unknown named argument 'q'; expected p or rho");
  // p is checked before rho whatever their order in the call: rho = z2 is written first, yet z1 is
  // reported.
  add("credible p before rho", call("credible", {pos(var("e")), named("rho", var("z2")), named("p", var("z1"))}),
      "unknown variable 'z1'");
  add("credible of a node variable", call("credible", {pos(var("a"))}),
      "credible(): argument must be an edge variable or comparison expression");
  add("credible of equality", call("credible", {pos(bin(BinaryOp::Eq, fld("a", "x"), fld("b", "x")))}),
      "credible(): only supports comparisons like credible(A > B)");
  add("credible with two arguments", call("credible", {pos(var("e")), pos(var("e"))}),
      "credible(): expected single positional event argument");

  // weight.
  add("weight", call("weight", {pos(var("e"))}), "ok");
  // weight wants exactly one positional edge variable.
  add("weight of a node", call("weight", {pos(var("a"))}), "weight(): argument must be an edge variable");
  add("weight without arguments", call("weight"), "weight(): expected single positional edge variable argument");

  // degree, winner, entropy.
  add("degree with min_prob", call("degree", {pos(var("a")), named("min_prob", num(0.5))}), "ok");
  // degree's second positional argument goes through the ordinary expression check, so KNOWS would
  // have to be a bound name.
  add("degree edge type is an expression", call("degree", {pos(var("a")), pos(var("KNOWS"))}),
      "unknown variable 'KNOWS'");
  add("degree without arguments", call("degree"), "degree(): missing node argument");
  add("degree of an edge", call("degree", {pos(var("e"))}), "degree(): first argument must be a node variable");
  // winner takes its second argument as an edge-type identifier that is not looked up in scope; a
  // number in that place is refused.
  add("winner", call("winner", {pos(var("a")), pos(var("KNOWS"))}), "ok");
  add("winner with one argument", call("winner", {pos(var("a"))}), "winner(): requires node and edge_type arguments");
  // entropy, like winner and degree, needs a node variable first.
  add("entropy of an edge", call("entropy", {pos(var("e")), pos(var("K"))}),
      "entropy(): first argument must be a node variable");
  add("winner with a number as edge type", call("winner", {pos(var("a")), pos(num(1))}),
      "winner(): edge_type must be an identifier");
  // Arguments after the node and the edge type are checked as ordinary expressions.
  add("entropy further arguments", call("entropy", {pos(var("a")), pos(var("K")), pos(var("z"))}),
      "unknown variable 'z'");

  // Other names.
  add("unknown function with fine arguments", call("foo", {pos(var("a")), named("n", var("k"))}), "ok");
  // E_typo and lowercase e are no built-ins, so a.x inside them is a bare field.
  add("unknown function with a bare field", call("E_typo", {pos(fld("a", "x"))}),
      "Bare field access in rule expression is not allowed; use E[NodeVar.attr] or prob(...)");
  add("names are case-sensitive", call("e", {pos(fld("a", "x"))}),
      "Bare field access in rule expression is not allowed; use E[NodeVar.attr] or prob(...)");
  return c;
}

// Every row is checked as a where clause with no span, so the expected strings are message text
// alone.
TEST(RuleExprChecks, Table) {
  const RuleScope scope = test_scope();
  const errors::ValidationContext ctx = errors::ValidationContext::RuleWhere{"r"};
  // The third argument true marks a where clause, which admits exists.
  expect_messages(cases(), [&](const ExprAst& e) { return validate_rule_expr(e, scope, true, ctx, std::nullopt); });
  // Outside a where clause (an action's expression) exists is refused.
  EXPECT_EQ(message_of(validate_rule_expr(exists_xy(std::nullopt), scope, false, ctx, std::nullopt)),
            "exists subqueries are only allowed in rule where clauses");
}

// Given a context and a span, the display wraps the message in both; the range {3, 5, 3, 9} prints
// as 3:5-3:9.
TEST(RuleExprChecks, DiagnosticCarriesContextAndSpan) {
  const RuleScope scope = test_scope();
  const errors::ValidationContext ctx = errors::ValidationContext::RuleAction{"r", "let"};
  const errors::SourceRange span{3, 5, 3, 9};
  EXPECT_EQ(outcome(validate_rule_expr(var("z"), scope, false, ctx, span)),
            "validation error [rule 'r' action 'let']: unknown variable 'z' (at 3:5-3:9)");
}

// Several faulty named arguments: the first in source order is reported,
// whatever order a hash map would give; a replaced duplicate is not checked.
TEST(RuleExprChecks, NamedArgumentsInSourceOrder) {
  const RuleScope scope = test_scope();
  const errors::ValidationContext ctx = errors::ValidationContext::RuleWhere{"r"};
  std::vector<CallArg> winner_args{pos(var("a")), pos(var("K"))};
  std::vector<CallArg> credible_args{pos(var("e"))};
  // Forty named arguments, z1 to z40 all unbound and q1 to q40 all unknown names, make any order
  // other than source order visible.
  for (int i = 1; i <= 40; ++i) {
    const std::string n = std::to_string(i);
    winner_args.push_back(named("n" + n, var("z" + n)));
    credible_args.push_back(named("q" + n, num(1)));
  }
  EXPECT_EQ(message_of(validate_rule_expr(call("winner", winner_args), scope, true, ctx, std::nullopt)),
            "unknown variable 'z1'");
  // The two x arguments share a name; only the later one, bound to b, is checked, so the unbound
  // bad is never reported.
  EXPECT_EQ(message_of(validate_rule_expr(call("degree", {pos(var("a")), named("x", var("bad")), named("x", var("b"))}),
                                          scope, true, ctx, std::nullopt)),
            "ok");
  // Of forty unknown names, the first written, q1, is reported.
  EXPECT_EQ(message_of(validate_rule_expr(call("credible", credible_args), scope, true, ctx, std::nullopt)),
            "credible(): unknown named argument 'q1'; expected p or rho");
}

}  // namespace
}  // namespace nivorel::validate

namespace nivorel::validate {
namespace {

// validation_error takes an owned string or a literal, plus an optional span; with nullopt the
// display has no "(at ...)" part.
TEST(ValidationError, CopiesContextAndKeepsSpan) {
  errors::ValidationContext ctx = errors::ValidationContext::FlowMetric{"f", "m"};
  const errors::FrontendError owned = validation_error(std::string("msg"), ctx, errors::SourceRange{1, 2, 3, 4});
  const errors::FrontendError borrowed = validation_error("msg", ctx, std::nullopt);
  ctx = errors::ValidationContext::RuleWhere{"other"};  // the diagnostics hold their own copies
  EXPECT_EQ(owned.as<errors::FrontendError::Diagnostic>().diagnostic.display(),
            "validation error [flow 'f' metric 'm']: msg (at 1:2-3:4)");
  EXPECT_EQ(borrowed.as<errors::FrontendError::Diagnostic>().diagnostic.display(),
            "validation error [flow 'f' metric 'm']: msg");
}

}  // namespace
}  // namespace nivorel::validate
