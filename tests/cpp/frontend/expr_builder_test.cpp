// Expression builder: trees built from real source, written as where parts
// of a rule, in the compact form of builder_test_support.hpp.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "../common/case_name.hpp"
#include "builder_test_support.hpp"
#include "frontend/parser/expr_depth.hpp"

namespace nivorel::testing {
namespace {

// The rule built from `rule r on M { where EXPR }`.
parser::BuildResult<ast::RuleDef> rule_with_where(const std::string& expr, Parsed& keep) {
  keep = parse_source("rule r on M { where " + expr + " }");
  if (!keep.ok()) return util::fail(errors::FrontendError::parse("syntax: " + keep.syntax_error));
  return parser::build_rule(*keep.find(Rule::rule_decl));
}

// The where expression of that rule in compact form, or "error: <message>".
std::string where_tree(const std::string& expr) {
  Parsed keep;
  auto rule = rule_with_where(expr, keep);
  if (!rule) return "error: " + error_text(rule.error());
  if (!rule->where_expr) return "<no where>";
  return sexpr(*rule->where_expr);
}

struct Case {
  const char* source;
  const char* tree;
};
// A case is named by its source (its test name in CTest).
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::case_name(c.source); }

class ExprShapes : public ::testing::TestWithParam<Case> {};

TEST_P(ExprShapes, Builds) { EXPECT_EQ(where_tree(GetParam().source), GetParam().tree); }

INSTANTIATE_TEST_SUITE_P(
    Chains, ExprShapes,
    ::testing::Values(
        // Operator chains fold from the left; precedence comes from nesting.
        Case{"a - b - c", "(- (- a b) c)"}, Case{"a / b * c", "(* (/ a b) c)"},
        Case{"a or b or c", "(or (or a b) c)"}, Case{"a and b and c", "(and (and a b) c)"},
        Case{"a + b + c + d", "(+ (+ (+ a b) c) d)"}, Case{"a or b and c", "(or a (and b c))"},
        Case{"a + b * c", "(+ a (* b c))"}, Case{"a * b + c", "(+ (* a b) c)"},
        Case{"a + b < c * d and e or f", "(or (and (< (+ a b) (* c d)) e) f)"},
        Case{"a == b", "(== a b)"}, Case{"a != b", "(!= a b)"}, Case{"a < b", "(< a b)"},
        Case{"a <= b", "(<= a b)"}, Case{"a > b", "(> a b)"}, Case{"a >= b", "(>= a b)"},
        Case{"(a < b) < c", "(< (< a b) c)"}, Case{"a or(b)", "(or a b)"},
        Case{"1 -2", "(- 1 2)"}, Case{"a - -b", "(- a (neg b))"},
        Case{"a//b\n", "a"}, Case{"a/*b*/ + c", "(+ a c)"}));

INSTANTIATE_TEST_SUITE_P(
    LevelsAndPrefixes, ExprShapes,
    ::testing::Values(
        // The ladder levels and parentheses add no node.
        Case{"x", "x"}, Case{"((((x))))", "x"}, Case{"(a + b) * c", "(* (+ a b) c)"},
        // A minus in operand position is a negation, never a negative literal.
        Case{"-5", "(neg 5)"}, Case{"- 5", "(neg 5)"}, Case{"-(5)", "(neg 5)"},
        Case{"- -5", "(neg (neg 5))"}, Case{"--5", "(neg (neg 5))"},
        Case{"not not x", "(not (not x))"}, Case{"- not x", "(neg (not x))"},
        Case{"not(x)", "(not x)"},
        // Prefixes bind tighter than every infix operator, suffixes tighter still.
        Case{"not a == b", "(== (not a) b)"}, Case{"not a and b", "(and (not a) b)"},
        Case{"-x * y", "(* (neg x) y)"}, Case{"-a.b", "(neg (. a b))"}));

INSTANTIATE_TEST_SUITE_P(
    Suffixes, ExprShapes,
    ::testing::Values(
        Case{"a.b.c", "(. (. a b) c)"}, Case{"a . b", "(. a b)"}, Case{"1.x", "(. 1 x)"},
        Case{"1.5.x", "(. 1.5 x)"}, Case{"true.x", "(. true x)"}, Case{"true", "true"},
        Case{"false", "false"},
        Case{"f(x, k = 2)", "(call \"f\" x k=2)"}, Case{"f()", "(call \"f\")"},
        Case{"f( a , b = 2 )", "(call \"f\" a b=2)"},
        Case{"f(k = 1, 2, k = 3)", "(call \"f\" k=1 2 k=3)"},
        Case{"f(x == 1)", "(call \"f\" (== x 1))"}, Case{"f(x==1)", "(call \"f\" (== x 1))"},
        Case{"f(x = 1)", "(call \"f\" x=1)"}, Case{"f (x)", "(call \"f\" x)"},
        Case{"g(f(1) + 1, -y)", "(call \"g\" (+ (call \"f\" 1) 1) (neg y))"},
        // Only a plain identifier names the callee; any other callee is dropped.
        Case{"(f) (1)", "(call \"f\" 1)"}, Case{"a.f(1)", "(call \"\" 1)"},
        Case{"f(1)(2)", "(call \"\" 2)"}, Case{"f(1).x(2)", "(call \"\" 2)"},
        Case{"f(1).x", "(. (call \"f\" 1) x)"},
        // The expectation bracket is the call "E" of a field access.
        Case{"E[n.x]", "(call \"E\" (. n x))"}, Case{"E [ n . x ]", "(call \"E\" (. n x))"},
        Case{"E[n.x].y", "(. (call \"E\" (. n x)) y)"}, Case{"E[n.x](1)", "(call \"\" 1)"},
        Case{"E(1)", "(call \"E\" 1)"}, Case{"Ex", "Ex"}, Case{"Eval(n)", "(call \"Eval\" n)"},
        // Keywords that begin nothing read as identifiers.
        Case{"x + exists", "(+ x exists)"}, Case{"or(b)", "(call \"or\" b)"},
        Case{"nodes(L)", "(call \"nodes\" L)"}, Case{"orb + note", "(+ orb note)"}));

INSTANTIATE_TEST_SUITE_P(
    Exists, ExprShapes,
    ::testing::Values(
        Case{"exists (a:A)-[e:T]->(b:B)", "(exists a:A-e:T->b:B)"},
        Case{"exists ( a : A ) - [ e : T ] -> ( b : B )", "(exists a:A-e:T->b:B)"},
        Case{"exists (a:A)-[e:T]->(b:B) where b.x > 1", "(exists a:A-e:T->b:B (> (. b x) 1))"},
        // The where part takes the longest expression; without one the
        // subquery ends after its pattern.
        Case{"exists (a:A)-[e:T]->(b:B) where a and b", "(exists a:A-e:T->b:B (and a b))"},
        Case{"exists (a:A)-[e:T]->(b:B) and c", "(and (exists a:A-e:T->b:B) c)"},
        Case{"(exists (a:A)-[e:T]->(b:B) where a) and b", "(and (exists a:A-e:T->b:B a) b)"},
        // `not exists` is a negation over a subquery that is not negated itself.
        Case{"not exists (a:A)-[e:T]->(b:B)", "(not (exists a:A-e:T->b:B))"},
        Case{"not exists (a:A)-[e:T]->(b:B) where a.x > 0",
             "(not (exists a:A-e:T->b:B (> (. a x) 0)))"},
        Case{"not exists", "(not exists)"},
        Case{"exists (a:A)-[e:T]->(b:B) where exists (b:B)-[f:U]->(c:C)",
             "(exists a:A-e:T->b:B (exists b:B-f:U->c:C))"}));

TEST(ExprBuilder, PrintedFormOfTheExpectationRewrite) {
  Parsed keep;
  auto rule = rule_with_where("E[a.x] + 1", keep);
  ASSERT_TRUE(rule);
  EXPECT_EQ(ast::debug_string(*rule->where_expr),
            "Binary { op: Add, left: Call { name: \"E\", args: [Positional(Field { target: "
            "Var(\"a\"), field: \"x\" })] }, right: Number(1.0) }");
}

TEST(ExprBuilder, ExistsKeepsItsPatternAndIsNeverNegatedFromSource) {
  Parsed keep;
  auto rule = rule_with_where("not exists (a:P)-[e:K]->(b:Q)", keep);
  ASSERT_TRUE(rule);
  EXPECT_EQ(ast::debug_string(*rule->where_expr),
            "Unary { op: Not, expr: Exists { pattern: PatternItem { src: NodePattern { var: \"a\", "
            "label: \"P\" }, edge: EdgePattern { var: \"e\", ty: \"K\" }, dst: NodePattern { var: "
            "\"b\", label: \"Q\" } }, where_expr: None, negated: false } }");
}

// A pipeline written inside an expression: one that fails to desugar (no
// aggregate step) is replaced by 0.0 where it stands, silently.
TEST(ExprBuilder, FailingPipelineInsideAnExpressionBecomesZero) {
  EXPECT_EQ(where_tree("nodes(P) |> where E[n.x] > 0"), "0");
  EXPECT_EQ(where_tree("1 + (nodes(P) |> where x > 0)"), "(+ 1 0)");
  EXPECT_EQ(where_tree("f(nodes(P) |> where x > 0, 2)"), "(call \"f\" 0 2)");
}

// Handed the pipeline's own pair, the builder passes the desugaring's
// failure on instead of replacing it.
TEST(ExprBuilder, PipelinePairItselfReportsItsFailure) {
  Parsed keep = parse_source("rule r on M { where nodes(P) |> where x > 0 }");
  ASSERT_TRUE(keep.ok());
  const Pair pipeline = *keep.find(Rule::metric_builder_expr);
  EXPECT_FALSE(parser::build_expr_result(pipeline));
  EXPECT_EQ(sexpr(parser::build_expr(pipeline)), "0");
  EXPECT_TRUE(parser::build_expr_result(*keep.find(Rule::expr)));
}

// The value of a number literal: the nearest double, ties to even, beyond
// the range an infinity, below it the rounded subnormal or zero.
struct NumberCase {
  std::string text;
  double value;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << testing_support::case_name(c.text); }

class NumberLiterals : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberLiterals, ConvertCorrectlyRounded) {
  Parsed keep;
  auto rule = rule_with_where(GetParam().text, keep);
  ASSERT_TRUE(rule) << error_text(rule.error());
  const auto* n = rule->where_expr->get_if<ast::ExprAst::Number>();
  ASSERT_NE(n, nullptr) << sexpr(*rule->where_expr);
  if (std::isinf(GetParam().value)) {
    EXPECT_EQ(n->value, GetParam().value);
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n->value), std::bit_cast<std::uint64_t>(GetParam().value))
        << n->value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, NumberLiterals,
    ::testing::Values(
        NumberCase{"0", 0.0}, NumberCase{"0.1", 0.1}, NumberCase{"123.456", 123.456},
        NumberCase{"007", 7.0},
        // 2^53 + 1 and 2^53 + 3 lie halfway: ties go to the even neighbour.
        NumberCase{"9007199254740993", 9007199254740992.0},
        NumberCase{"9007199254740995", 9007199254740996.0},
        NumberCase{"0.30000000000000000000000000000000000000001", 0.3},
        NumberCase{"17976931348623157" + std::string(292, '0'), 1.7976931348623157e308},
        NumberCase{"1" + std::string(400, '0'), HUGE_VAL},
        NumberCase{"2" + std::string(308, '0'), HUGE_VAL},
        // Subnormals: the smallest one, and a value that rounds to zero.
        NumberCase{"0." + std::string(323, '0') + "5", 4.9406564584124654e-324},
        NumberCase{"0." + std::string(307, '0') + "22250738585072011", 2.2250738585072011e-308},
        NumberCase{"0." + std::string(330, '0') + "1", 0.0}));

// A number pair whose text does not convert (the grammar never makes one)
// becomes 0.0 with one warning line on standard error.
TEST(ExprBuilder, UnreadableNumberWarnsAndBecomesZero) {
  for (const char* text : {"abc", "", "1.2.3"}) {
    FakeTree t;
    Pair p = t.finish(t.leaf(Rule::number, text));
    ::testing::internal::CaptureStderr();
    auto built = parser::build_expr_result(p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built);
    EXPECT_EQ(sexpr(*built), "0");
    EXPECT_EQ(err, "Warning: Failed to parse number '" + std::string(text) + "', using 0.0\n");
  }
}

TEST(ExprBuilder, ReadableNumbersWriteNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(where_tree("1.5 + 2"), "(+ 1.5 2)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace nivorel::testing
