// The built-in table drives the compile-time call checks: for every row and
// every parameter read as written, a call with that one argument of the
// wrong form fails with the row's own text, and a call with a wrong count
// fails with the row's count text. Also the table's own consistency.
#include "frontend/builtins/builtin_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frontend/validate/metric_expr_checks.hpp"
#include "frontend/validate/rule_scope.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;
using builtins::Builtin;
using builtins::Context;
using builtins::Param;
using builtins::Shape;

// Rule scope: node variables a, b; edge variable e; let k.
RuleScope rule_scope() {
  // A single pattern `a -e-> b` binds node variables a and b and edge variable e. The let variable
  // k gives NumberLiteral a bound name that is still not a literal.
  RuleScope scope = RuleScope::from_patterns({pattern("a", "e", "b")});
  scope.let_vars.insert("k");
  return scope;
}

// A well-formed argument of each shape in context c.
ExprAst good(Shape s, Context c) {
  // Rule arguments use the pattern's names. Other contexts use `node` and `edge`, which the
  // well-formed-call test requires to validate as "ok".
  const char* node = c == Context::Rule ? "a" : "node";
  switch (s) {
    case Shape::Expression: return num(1);
    case Shape::NodeField: return fld(node, "x");
    case Shape::NodeVar: return var(node);
    case Shape::EdgeVar: return var(c == Context::Rule ? "e" : "edge");
    case Shape::Identifier: return var("T");
    case Shape::NumberLiteral: return num(0.5);
    case Shape::Comparison:
    case Shape::EdgeOrComparison: return gt(fld(node, "x"), num(1));
  }
  // Reached only if Shape gains a value the switch does not handle.
  return num(1);
}

// Wrong forms of an argument with their expected text from the parameter.
std::vector<std::pair<ExprAst, std::string_view>> wrong(const Param& p, Context c) {
  std::vector<std::pair<ExprAst, std::string_view>> out;
  const char* node = c == Context::Rule ? "a" : "node";
  switch (p.shape) {
    // Any expression is accepted, so there is no wrong form to try.
    case Shape::Expression:
      break;
    case Shape::NodeField:
      out.emplace_back(num(3), p.not_form);
      // A field read off a call result has no variable behind it, so it is reported as not bound
      // rather than as the wrong form.
      out.emplace_back(ExprAst::field(call("f"), "x"), p.not_bound);
      out.emplace_back(fld(c == Context::Rule ? "e" : "other", "x"), p.not_bound);
      break;
    case Shape::NodeVar:
      out.emplace_back(num(3), p.not_form);
      // An edge variable where a node variable is expected is the wrong form, not an unbound name.
      out.emplace_back(var(c == Context::Rule ? "e" : "other"), p.not_form);
      break;
    case Shape::EdgeVar:
      out.emplace_back(num(3), p.not_form);
      out.emplace_back(var(c == Context::Rule ? "a" : "other"), p.not_form);
      break;
    case Shape::Identifier:
      out.emplace_back(num(3), p.not_form);
      break;
    case Shape::NumberLiteral:
      out.emplace_back(var("k"), p.not_form);
      // Negation makes a unary expression, so even a negated literal is not a NumberLiteral.
      out.emplace_back(neg(num(0.5)), p.not_form);
      break;
    case Shape::Comparison:
      out.emplace_back(num(3), p.not_form);
      // `==` is a comparison but not an accepted operator; `>` (see good) is.
      out.emplace_back(bin(BinaryOp::Eq, fld(node, "x"), num(1)), p.bad_operator);
      break;
    case Shape::EdgeOrComparison:
      out.emplace_back(num(3), p.not_form);
      // `a` is never a bound edge: in rules it is a node, and elsewhere it is unknown.
      out.emplace_back(var("a"), p.not_bound);
      out.emplace_back(bin(BinaryOp::Ne, fld(node, "x"), num(1)), p.bad_operator);
      break;
  }
  return out;
}

// The positional parameters of a row, in position order.
std::vector<const Param*> positional_params(const Builtin& b) {
  std::vector<const Param*> out;
  // Collects parameters until positional(i) returns null, so gaps in numbering end the list.
  for (std::size_t i = 0; const Param* p = b.positional(i); ++i) out.push_back(p);
  return out;
}

// Runs the call through the validator for context c and returns its message, which is "ok" when
// validation passes.
std::string check(const Builtin& b, Context c, ExprAst call_expr) {
  const errors::ValidationContext rule_ctx = errors::ValidationContext::RuleWhere{"r"};
  const errors::ValidationContext metric_ctx = errors::ValidationContext::FlowMetric{"f", "m"};
  switch (c) {
    case Context::Rule:
      return message_of(validate_rule_expr(call_expr, rule_scope(), true, rule_ctx, std::nullopt));
    case Context::MetricNode: {
      // Inside the where part of an aggregation: node level.
      std::vector<CallArg> args;
      args.push_back(named("label", var("Person")));
      args.push_back(named("where", std::move(call_expr)));
      return message_of(validate_metric_expr_scoped(call("count_nodes", std::move(args)), NameSet{},
                                                    MetricFlags{}, metric_ctx, std::nullopt));
    }
    case Context::Prune:
      return message_of(validate_prune_predicate_with_ctx(call_expr, metric_ctx, std::nullopt));
    case Context::MetricFlow:
      return message_of(validate_metric_expr_scoped(call_expr, NameSet{}, MetricFlags{}, metric_ctx,
                                                    std::nullopt));
  }
  (void)b;
  return "";
}

// Picks the first context the row allows, in the fixed order Rule, Prune, MetricNode, MetricFlow;
// falls back to Rule if none match.
Context first_context(const Builtin& b) {
  for (Context c : {Context::Rule, Context::Prune, Context::MetricNode, Context::MetricFlow}) {
    if (b.allowed_in(c)) return c;
  }
  return Context::Rule;
}

TEST(BuiltinTable, EveryShapeFailureReportsTheRowsText) {
  int checked = 0;
  for (const Builtin& b : builtins::all_builtins()) {
    // Parts rows take named parts instead of positions and are tested separately below.
    if (b.arity == builtins::Arity::Parts) continue;
    Context c = first_context(b);
    std::vector<const Param*> params = positional_params(b);
    // The well-formed call passes.
    {
      std::vector<CallArg> args;
      for (const Param* p : params) args.push_back(pos(good(p->shape, c)));
      EXPECT_EQ(check(b, c, call(std::string(b.name), std::move(args))), "ok") << b.name;
    }
    // Exactly one argument is wrong and the rest are well formed, so the expected message can only
    // come from the bad parameter.
    for (std::size_t bad = 0; bad < params.size(); ++bad) {
      for (auto& [wrong_arg, expected] : wrong(*params[bad], c)) {
        std::vector<CallArg> args;
        for (std::size_t i = 0; i < params.size(); ++i) {
          args.push_back(pos(i == bad ? wrong_arg : good(params[i]->shape, c)));
        }
        // An empty text means the row lacks a message for that form of mistake.
        EXPECT_FALSE(expected.empty()) << b.name << " parameter " << bad;
        EXPECT_EQ(check(b, c, call(std::string(b.name), std::move(args))), expected)
            << b.name << " parameter " << bad;
        ++checked;
      }
    }
  }
  // Keeps the test from passing when no row yields any wrong form.
  EXPECT_GT(checked, 0);
}

TEST(BuiltinTable, WrongCountsReportTheRowsCountText) {
  for (const Builtin& b : builtins::all_builtins()) {
    if (b.arity == builtins::Arity::Parts) continue;
    Context c = first_context(b);
    std::vector<const Param*> params = positional_params(b);
    std::vector<CallArg> args;
    // Exactly rows get one argument too many; the other rows get one fewer than count.
    if (b.arity == builtins::Arity::Exactly) {
      for (const Param* p : params) args.push_back(pos(good(p->shape, c)));
      args.push_back(pos(num(1)));  // one too many
    } else {
      for (std::size_t i = 0; i + 1 < b.count; ++i) args.push_back(pos(good(params[i]->shape, c)));
    }
    EXPECT_EQ(check(b, c, call(std::string(b.name), std::move(args))), b.count_message) << b.name;
  }
}

TEST(BuiltinTable, MissingAggregationPartsReportTheRowsText) {
  for (const Builtin& b : builtins::all_builtins()) {
    if (b.arity != builtins::Arity::Parts) continue;
    // For each required part, omit just that one and supply every other required part, using `T`
    // for identifiers and 1 otherwise.
    for (const Param& missing : b.params) {
      if (!missing.required) continue;
      std::vector<CallArg> args;
      for (const Param& p : b.params) {
        if (&p == &missing || !p.required) continue;
        args.push_back(named(std::string(p.name), p.shape == Shape::Identifier ? var("T") : num(1)));
      }
      EXPECT_EQ(check(b, Context::MetricFlow, call(std::string(b.name), std::move(args))),
                missing.missing)
          << b.name << " without " << missing.name;
    }
  }
}

TEST(BuiltinTable, RowsAreConsistent) {
  // Each (name, context) pair may appear in only one row, and lookup must return that exact row.
  std::set<std::pair<std::string_view, int>> seen;
  for (const Builtin& b : builtins::all_builtins()) {
    // Casts 0 to 3 to Context, covering the four contexts used above.
    for (int c = 0; c < 4; ++c) {
      if (!b.allowed_in(static_cast<Context>(c))) continue;
      EXPECT_TRUE(seen.insert({b.name, c}).second) << "two rows for " << b.name << " in context " << c;
      EXPECT_EQ(builtins::lookup(b.name, static_cast<Context>(c)), &b);
    }
    EXPECT_EQ(builtins::name_of(b.id), b.name);
    // A non-Parts row with a listed set of named arguments needs text for unknown names.
    if (b.named == builtins::NamedArgs::Listed && b.arity != builtins::Arity::Parts) {
      EXPECT_NE(b.unknown_named, nullptr) << b.name;
    }
    for (const Param& p : b.params) {
      if (p.required && b.arity == builtins::Arity::Parts) {
        EXPECT_FALSE(p.missing.empty()) << b.name;
      }
    }
  }
  // Lookup is by exact name within a context.
  EXPECT_EQ(builtins::lookup("Prob", Context::Rule), nullptr);  // names are case-sensitive
  EXPECT_EQ(builtins::lookup("E", Context::MetricFlow), nullptr);
  EXPECT_EQ(builtins::lookup("winner", Context::MetricNode), nullptr);
  EXPECT_NE(builtins::lookup("count_nodes", Context::MetricNode), nullptr);
}

}  // namespace
}  // namespace nivorel::validate
