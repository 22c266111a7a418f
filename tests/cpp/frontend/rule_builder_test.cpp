// Rule and action builders, from real source. A built rule is summarised on
// one line so that each case of a table states the whole result.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../common/case_name.hpp"
#include "builder_test_support.hpp"

namespace nivorel::testing {
namespace {

// Renders an optional number for the summaries: an empty value becomes "-", so a missing argument
// stays visible. Otherwise util::fmt_display does the formatting, and the cases below expect 2 as
// "2", 0.5 as "0.5", -0 as "-0" and a 400-digit run of nines as "inf".
std::string opt_number(const std::optional<double>& v) {
  return v ? util::fmt_display(*v) : std::string("-");
}

// Gives each action kind a fixed one-line form, so a table case can state the whole action as
// text. Expressions go through sexpr, so `a.x * 2` reads "(* (. a x) 2)".
std::string summary(const ast::ActionStmt& action) {
  using A = ast::ActionStmt;
  // One lambda per ActionStmt alternative; every branch returns std::string, so the visit has a
  // single result type.
  return action.visit(util::Overloaded{
      [](const A::Let& a) { return "let " + a.name + " = " + sexpr(a.expr); },
      [](const A::SetExpectation&) { return std::string("set_expectation"); },
      [](const A::ForceAbsent&) { return std::string("force_absent"); },
      [](const A::NonBayesianNudge& a) {
        // Base form is "nudge VAR.ATTR to EXPR", for example "nudge a.x to 5". The variance part
        // is added only when one was written.
        std::string out = "nudge " + a.node_var + "." + a.attr + " to " + sexpr(a.expr);
        // With no variance clause nothing is added, which keeps "nudge a.x to 5" apart from "nudge
        // a.x to 5 preserve".
        if (a.variance) {
          // Increase and Decrease carry an optional factor printed through opt_number. `variance =
          // increase` alone gives "increase -", and `increase(factor = 2)` gives "increase 2".
          a.variance->visit(util::Overloaded{
              [&](const ast::VarianceSpec::Preserve&) { out += " preserve"; },
              [&](const ast::VarianceSpec::Increase& v) { out += " increase " + opt_number(v.factor); },
              [&](const ast::VarianceSpec::Decrease& v) { out += " decrease " + opt_number(v.factor); },
          });
        }
        // The lambda is called synchronously inside visit, so capturing `out` by reference is fine
        // until this return.
        return out;
      },
      [](const A::SoftUpdate& a) {
        // Both optional arguments are always printed, absent ones as "-". A bare `n.x ~= v`
        // therefore yields "soft n.x ~= v precision - count -", and the cases can tell "not given"
        // from a given value.
        return "soft " + a.node_var + "." + a.attr + " ~= " + sexpr(a.expr) +
               " precision " + opt_number(a.precision) + " count " + opt_number(a.count);
      },
      [](const A::Delete& a) { return "delete " + a.edge_var + " " + a.confidence.value_or("-"); },
      [](const A::Suppress& a) { return "suppress " + a.edge_var + " " + opt_number(a.weight); },
  });
}

// Writes a pattern as "SRC_VAR:LABEL-EDGE_VAR:TYPE->DST_VAR:LABEL". For example,
// (a:A)-[e:T]->(b:B) becomes "a:A-e:T->b:B", and a for-sugar node shows up as a self-loop with the
// marker edge.
std::string pattern(const ast::PatternItem& p) {
  return p.src.var + ":" + p.src.label + "-" + p.edge.var + ":" + p.edge.ty + "->" + p.dst.var +
         ":" + p.dst.label;
}

// "r on M | patterns ... | where ... | actions ... | mode ...", or the error.
std::string build(const std::string& source) {
  // A parse failure returns early with the parser's rendered syntax error, so a table case can
  // expect either a built rule or a syntax error.
  Parsed parsed = parse_source(source);
  if (!parsed.ok()) return "syntax error:\n" + parsed.syntax_error;
  // The rule_decl node of the parse tree is handed to the builder; the builder, not the parser,
  // reports semantic errors such as repeated where parts.
  auto rule = parser::build_rule(*parsed.find(Rule::rule_decl));
  // A build failure becomes "error: " plus error_text. No partial summary is produced, so a rule
  // with one bad action reports only the error.
  if (!rule) return "error: " + error_text(rule.error());
  // Patterns are joined with ", " and actions with "; ". Absent where and mode print as "-". The
  // empty rule therefore reads "r on M | patterns [] | where - | actions [] | mode -".
  std::string out = rule->name + " on " + rule->on_model + " | patterns [";
  for (std::size_t i = 0; i < rule->patterns.size(); ++i)
    out += (i ? ", " : "") + pattern(rule->patterns[i]);
  out += "] | where " + (rule->where_expr ? sexpr(*rule->where_expr) : std::string("-"));
  out += " | actions [";
  for (std::size_t i = 0; i < rule->actions.size(); ++i)
    out += (i ? "; " : "") + summary(rule->actions[i]);
  out += "] | mode " + rule->mode.value_or("-");
  return out;
}

// Only the actions of `rule r on M { action { BODY } }`, or the error.
std::string actions(const std::string& body) {
  // Wraps the body in the smallest rule, so only the action list changes between Actions cases and
  // the rest of the summary is constant.
  const std::string full = build("rule r on M { action { " + body + " } }");
  // Finds the text between "| actions [" and the last "] | mode". rfind keeps the cut at the final
  // marker, which the mode part follows.
  const auto from = full.find("| actions [");
  const auto to = full.rfind("] | mode");
  // An error string contains neither marker, so errors come back whole, such as "error: Unknown
  // soft update argument ...".
  if (from == std::string::npos || to == std::string::npos) return full;
  // Eleven is the length of "| actions [". For "... | actions [delete e -] | mode -", the
  // substring starts after the bracket and ends before "] | mode", giving "delete e -".
  return full.substr(from + 11, to - from - 11);
}

// One table row: the input and the exact text build or actions must return.
struct Case {
  // A whole rule for the Rules suites, or just an action body for the Actions suites.
  std::string source;
  // Either the one-line summary or the error text, compared as an exact string.
  std::string result;
};
// A case is named by its source (its test name in CTest).
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::case_name(c.source); }

// Each Rules case runs its whole source through build and compares the summary string.
class Rules : public ::testing::TestWithParam<Case> {};
TEST_P(Rules, Build) { EXPECT_EQ(build(GetParam().source), GetParam().result); }

const std::string kAB = "(a:A)-[e:T]->(b:B)";

// Covers the clause forms of a rule: names, pattern lists from several clauses, the short `pattern
// => { }` form, mode and where clauses, and how actions from different clauses merge in order.
INSTANTIATE_TEST_SUITE_P(
    Clauses, Rules,
    ::testing::Values(
        Case{"rule r on M { }", "r on M | patterns [] | where - | actions [] | mode -"},
        // Names are taken as written and never looked up; keywords are names too.
        Case{"rule MyRule on Model_X { pattern (A:Person)-[E:Knows]->(b:PERSON) }",
             "MyRule on Model_X | patterns [A:Person-E:Knows->b:PERSON] | where - | actions [] | "
             "mode -"},
        Case{"rule rule on schema { }", "rule on schema | patterns [] | where - | actions [] | mode -"},
        // All patterns form one list in source order, whichever clause brought them.
        Case{"rule r on M { pattern (a:A)-[e:T]->(b:B), (b:B)-[f:U]->(c:C) "
             "pattern (c:C)-[g:V]->(d:D) }",
             "r on M | patterns [a:A-e:T->b:B, b:B-f:U->c:C, c:C-g:V->d:D] | where - | "
             "actions [] | mode -"},
        Case{"rule r on M { pattern (a:A)-[e:T]->(b:B) (c:C)-[f:U]->(d:D) => { } }",
             "r on M | patterns [a:A-e:T->b:B, c:C-f:U->d:D] | where - | actions [] | mode -"},
        Case{"rule r on M { (c:C)-[f:U]->(d:D) => { } pattern (a:A)-[e:T]->(b:B) }",
             "r on M | patterns [c:C-f:U->d:D, a:A-e:T->b:B] | where - | actions [] | mode -"},
        // The last mode clause wins; any identifier is taken.
        Case{"rule r on M { mode: for_each mode : fixpoint }",
             "r on M | patterns [] | where - | actions [] | mode fixpoint"},
        Case{"rule r on M { mode: sometimes }",
             "r on M | patterns [] | where - | actions [] | mode sometimes"},
        // Actions interleave across clauses in source order; empty blocks add nothing.
        Case{"rule r on M { action { let a1 = 1 } where c => { let a2 = 2 } "
             "(a:A)-[e:T]->(b:B) => { let a3 = 3 } action { } }",
             "r on M | patterns [a:A-e:T->b:B] | where c | actions [let a1 = 1; let a2 = 2; "
             "let a3 = 3] | mode -"},
        Case{"rule r on M { where x > 1 => { } }",
             "r on M | patterns [] | where (> x 1) | actions [] | mode -"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) where a.x > 1 => { delete e } }",
             "r on M | patterns [a:A-e:T->b:B] | where (> (. a x) 1) | actions [delete e -] | "
             "mode -"}));

// Checks how several where expressions combine. A plain where clause overwrites the expression,
// while a short form carrying its own where part is refused once any where exists. The message
// names "sugar rule" or "rule" depending on the form that fails.
INSTANTIATE_TEST_SUITE_P(
    WhereRepetition, Rules,
    ::testing::Values(
        // A later where clause replaces the expression; earlier actions stay.
        Case{"rule r on M { where a => { let x = 1 } where b => { let y = 2 } }",
             "r on M | patterns [] | where b | actions [let x = 1; let y = 2] | mode -"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) where s => { } where w }",
             "r on M | patterns [a:A-e:T->b:B] | where w | actions [] | mode -"},
        Case{"rule r on M { for (n : N) where s => { } where w }",
             "r on M | patterns [n:N-__for_dummy:__FOR_NODE__->n:N] | where w | actions [] | mode -"},
        // A sugar rule or for-sugar rule without a where part keeps the expression.
        Case{"rule r on M { where w (a:A)-[e:T]->(b:B) => { } }",
             "r on M | patterns [a:A-e:T->b:B] | where w | actions [] | mode -"},
        Case{"rule r on M { where w for (n : N) => { } }",
             "r on M | patterns [n:N-__for_dummy:__FOR_NODE__->n:N] | where w | actions [] | mode -"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) => { } (c:C)-[f:U]->(d:D) where s => { } }",
             "r on M | patterns [a:A-e:T->b:B, c:C-f:U->d:D] | where s | actions [] | mode -"},
        // A where part of a short form after any where expression fails.
        Case{"rule r on M { where w (a:A)-[e:T]->(b:B) where s => { } }",
             "error: Multiple where clauses not allowed in sugar rule"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) where s => { } (c:C)-[f:U]->(d:D) where t => { } }",
             "error: Multiple where clauses not allowed in sugar rule"},
        Case{"rule r on M { for (n : N) where s => { } (a:A)-[e:T]->(b:B) where t => { } }",
             "error: Multiple where clauses not allowed in sugar rule"},
        Case{"rule r on M { where w for (n : N) where s => { } }",
             "error: Multiple where clauses not allowed in rule"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) where s => { } for (n : N) where t => { } }",
             "error: Multiple where clauses not allowed in rule"}));

// `for (n : L)` is built as a self-loop pattern n:L to n:L through the edge __for_dummy of type
// __FOR_NODE__. A written-out pattern with those same names gives the identical summary.
INSTANTIATE_TEST_SUITE_P(
    ForSugar, Rules,
    ::testing::Values(
        Case{"rule r on M { for (n : Person) where n.age > 1 => { let k = 1 } }",
             "r on M | patterns [n:Person-__for_dummy:__FOR_NODE__->n:Person] | where (> (. n "
             "age) 1) | actions [let k = 1] | mode -"},
        // The marker pattern written out is the same pattern; "_" names are not reserved.
        Case{"rule r on M { pattern (v:L)-[__for_dummy:__FOR_NODE__]->(v:L) }",
             "r on M | patterns [v:L-__for_dummy:__FOR_NODE__->v:L] | where - | actions [] | "
             "mode -"},
        Case{"rule r on M { for (v : L) => { let y = 1 } }",
             "r on M | patterns [v:L-__for_dummy:__FOR_NODE__->v:L] | where - | actions [let y = "
             "1] | mode -"}));

// A pipeline written inside a rule's expressions becomes its aggregate
// call; one that cannot be desugared (no aggregate step) silently becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Pipelines, Rules,
    ::testing::Values(
        Case{"rule r on M { where 1 + nodes(P) |> count() }",
             "r on M | patterns [] | where (+ 1 (call \"count_nodes\" label=P)) | actions [] | "
             "mode -"},
        Case{"rule r on M { (a:A)-[e:T]->(b:B) where nodes(P) |> where x > 0 => "
             "{ let y = nodes(P) |> where x > 0 } }",
             "r on M | patterns [a:A-e:T->b:B] | where 0 | actions [let y = 0] | mode -"},
        Case{"rule r on M { for (n : N) where f(nodes(P) |> where x > 0) => "
             "{ n.v ~= 1 + (nodes(P) |> where y) count = 2 } }",
             "r on M | patterns [n:N-__for_dummy:__FOR_NODE__->n:N] | where (call \"f\" 0) | "
             "actions [soft n.v ~= (+ 1 0) precision - count 2] | mode -"}));

// Checks the for-sugar node more closely than a summary can: both ends compare equal, yet each
// holds its own copy of the variable name.
TEST(RuleBuilder, ForSugarPatternEndsAreSeparateCopies) {
  Parsed parsed = parse_source("rule r on M { for (n : N) => { } }");
  auto rule = parser::build_rule(*parsed.find(Rule::rule_decl));
  ASSERT_TRUE(rule);
  ASSERT_EQ(rule->patterns.size(), 1u);
  const ast::PatternItem& p = rule->patterns[0];
  // Equal ends: same variable and same label, as "n:N-...->n:N" shows in the summaries.
  EXPECT_EQ(p.src, p.dst);
  // Different data() pointers show the two ends do not share one name buffer, so changing one end
  // cannot change the other.
  EXPECT_NE(p.src.var.data(), p.dst.var.data());
  // Compared against the named constants, so the marker names in the Rules tables and the builder
  // stay in step.
  EXPECT_EQ(p.edge.var, ast::kForDummyVar);
  EXPECT_EQ(p.edge.ty, ast::kForNodeType);
}

// Each Actions case builds only an action body inside a fixed rule and compares the extracted
// action list.
class Actions : public ::testing::TestWithParam<Case> {};
TEST_P(Actions, Build) { EXPECT_EQ(actions(GetParam().source), GetParam().result); }

// Covers one statement of each kind, optional `;` separators, and the arguments in both forms,
// `key = value` and parenthesised. Where an argument is repeated, the last one written wins. After
// a bare name, a parenthesised group is read as call arguments rather than soft-update arguments.
INSTANTIATE_TEST_SUITE_P(
    Statements, Actions,
    ::testing::Values(
        Case{"let y = a.x * 2", "let y = (* (. a x) 2)"},
        Case{"let a = 1 let b = a * 2;", "let a = 1; let b = (* a 2)"},
        Case{"non_bayesian_nudge a.x to 5", "nudge a.x to 5"},
        Case{"non_bayesian_nudge a.x to b + 1 variance = preserve;", "nudge a.x to (+ b 1) preserve"},
        Case{"non_bayesian_nudge a.x to 5 variance = increase", "nudge a.x to 5 increase -"},
        Case{"non_bayesian_nudge a.x to 5 variance = increase(factor = 2)",
             "nudge a.x to 5 increase 2"},
        Case{"non_bayesian_nudge a.x to 5 variance = decrease", "nudge a.x to 5 decrease -"},
        Case{"non_bayesian_nudge a.x to 5 variance = decrease(factor = 0.5)",
             "nudge a.x to 5 decrease 0.5"},
        Case{"non_bayesian_nudge a.x to 5 variance = decrease(factor = -1)",
             "nudge a.x to 5 decrease -1"},
        Case{"n.x ~= v", "soft n.x ~= v precision - count -"},
        Case{"let.x ~= 1", "soft let.x ~= 1 precision - count -"},
        Case{"n.x ~= 5 (precision = 2, count = 3)", "soft n.x ~= 5 precision 2 count 3"},
        Case{"n.x ~= v count = 3 (precision = 2)", "soft n.x ~= v precision 2 count 3"},
        // The last argument written wins.
        Case{"n.x ~= v precision = 2 precision = 5", "soft n.x ~= v precision 5 count -"},
        Case{"n.x ~= 1 (count = 1) (count = 4)", "soft n.x ~= 1 precision - count 4"},
        Case{"n.x ~= 0.5 (precision = 2, count = 3) count = 5", "soft n.x ~= 0.5 precision 2 count 5"},
        // After an operand that takes call suffixes, a parenthesised group is a call.
        Case{"n.x ~= v (precision = 2)", "soft n.x ~= (call \"v\" precision=2) precision - count -"},
        Case{"n.x ~= v precision = 2", "soft n.x ~= v precision 2 count -"},
        Case{"n.x ~= v + 1 (precision = 2)", "soft n.x ~= (+ v 1) precision 2 count -"},
        Case{"n.x ~= v precision\n   = 2", "soft n.x ~= v precision 2 count -"},
        Case{"n.x ~= v precision = -1", "soft n.x ~= v precision -1 count -"},
        Case{"delete e", "delete e -"}, Case{"delete e confidence = high", "delete e high"},
        Case{"delete e (confidence = high)", "delete e high"},
        Case{"delete e confidence = High;", "delete e High"},
        Case{"delete e confidence = medium", "delete e medium"},
        Case{"suppress e", "suppress e -"}, Case{"suppress e weight = 0.5", "suppress e 0.5"},
        Case{"suppress e (weight=0.5);", "suppress e 0.5"},
        Case{"suppress e weight = -3", "suppress e -3"},
        Case{"suppress e weight = -0", "suppress e -0"},
        Case{"suppress e weight = " + std::string(400, '9'), "suppress e inf"},
        // One statement of each kind, in source order.
        Case{"let k = 1; non_bayesian_nudge a.x to k; a.y ~= 2 count = 1; delete e; suppress f",
             "let k = 1; nudge a.x to k; soft a.y ~= 2 precision - count 1; delete e -; "
             "suppress f -"}));

// Comments inside a soft-update argument are part of its text: before the
// "=" no prefix matches, after it the value does not convert.
INSTANTIATE_TEST_SUITE_P(
    SoftArgumentErrors, Actions,
    ::testing::Values(
        Case{"n.x ~= v precision /* c */ = 2",
             "error: Unknown soft update argument 'precision /* c */ = 2'"},
        Case{"n.x ~= v count // c\n = 2", "error: Unknown soft update argument 'count // c\n = 2'"},
        Case{"n.x ~= v precision = /* c */ 2",
             "error: Invalid precision value '/*c*/2': invalid float literal"},
        Case{"n.x ~= v count = /* c */ 2", "error: Invalid count value '/*c*/2': invalid float literal"},
        Case{"n.x ~= 1 (precision = 1, count = /* x y */ 3)",
             "error: Invalid count value '/*xy*/3': invalid float literal"},
        // Unicode white space inside the comment is removed as well.
        Case{"n.x ~= v count = /*\xC2\xA0" "a\xE2\x80\x83" "b\xE3\x80\x80*/ 3",
             "error: Invalid count value '/*ab*/3': invalid float literal"},
        Case{"n.x ~= v precision = // c\n 2",
             "error: Invalid precision value '//c2': invalid float literal"}));

// A single bad action fails the whole rule: the valid pattern, where clause and let are not
// reported, only the soft-update error.
TEST(RuleBuilder, FailingActionFailsTheWholeRule) {
  EXPECT_EQ(build("rule r on M { pattern (a:A)-[e:T]->(b:B) where a.x > 0 => { let y = 1 "
                  "a.x ~= 1 precision /**/ = 2 } }"),
            "error: Unknown soft update argument 'precision /**/ = 2'");
}

}  // namespace
}  // namespace nivorel::testing
