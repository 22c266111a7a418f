// The depth bound of expression trees: flat chains that would build trees
// deeper than the bound fail the build with a parse error, wherever the
// expression stands, and never turn into a silent 0.0; everything up to the
// bound builds, and survives on a small thread stack.
#include <gtest/gtest.h>


#include <string>

#include "builder_test_support.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "../common/small_stack.hpp"

namespace nivorel::testing {
namespace {

constexpr std::size_t kMax = parser::kMaxExprDepth;
constexpr std::size_t kOneMegabyte = 1 << 20;

const std::string kDepthMessage =
    "expression too deep: more than " + std::to_string(kMax) + " levels";

// Levels of an expression tree, walked with an explicit stack.
std::size_t depth_of(const ast::ExprAst& root) {
  std::vector<std::pair<const ast::ExprAst*, std::size_t>> stack{{&root, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    auto [e, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    using K = ast::ExprAst::Kind;
    switch (e->kind()) {
      case K::Field: stack.emplace_back(e->as<ast::ExprAst::Field>().target.get(), d + 1); break;
      case K::Unary: stack.emplace_back(e->as<ast::ExprAst::Unary>().expr.get(), d + 1); break;
      case K::Binary:
        stack.emplace_back(e->as<ast::ExprAst::Binary>().left.get(), d + 1);
        stack.emplace_back(e->as<ast::ExprAst::Binary>().right.get(), d + 1);
        break;
      case K::Call:
        for (const auto& a : e->as<ast::ExprAst::Call>().args) stack.emplace_back(&a.expr(), d + 1);
        break;
      case K::Exists:
        if (const auto& w = e->as<ast::ExprAst::Exists>().where_expr) stack.emplace_back(w->get(), d + 1);
        break;
      default: break;
    }
  }
  return deepest;
}

// Outcome of building the first rule of `source`: "depth N" with the depth
// of its first expression (where part, else first action's value), the
// builder's message, or "syntax error" when the recognizer rejects it.
std::string outcome(const std::string& source) {
  Parsed parsed = parse_source(source);
  if (!parsed.ok()) return "syntax error";
  auto rule = parser::build_rule(*parsed.find(Rule::rule_decl));
  if (!rule) return error_text(rule.error());
  const ast::ExprAst* e = nullptr;
  if (rule->where_expr) {
    e = &*rule->where_expr;
  } else if (!rule->actions.empty()) {
    rule->actions[0].visit([&](const auto& a) {
      if constexpr (requires { a.expr; }) e = &a.expr;
    });
  }
  if (!e) return "no expression";
  return "depth " + std::to_string(depth_of(*e));
}

std::string where(const std::string& expr) { return "rule r on M { where " + expr + " }"; }

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// `a OP a OP ... a` with n operands.
std::string chain(const std::string& op, std::size_t n) {
  return "a" + repeat(" " + op + " a", n - 1);
}

class OperatorChains : public ::testing::TestWithParam<const char*> {};

TEST_P(OperatorChains, BuildUpToTheBoundAndFailPastIt) {
  const std::string op = GetParam();
  // n operands fold into n - 1 operators over the first leaf: n levels.
  EXPECT_EQ(outcome(where(chain(op, kMax))), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where(chain(op, kMax + 1))), kDepthMessage);
}

TEST_P(OperatorChains, OneMegabyteChainFailsWithTheBound) {
  const std::string op = GetParam();
  const std::size_t n = kOneMegabyte / (op.size() + 3);
  EXPECT_EQ(outcome(where(chain(op, n))), kDepthMessage);
}

INSTANTIATE_TEST_SUITE_P(EachBinaryOperator, OperatorChains,
                         ::testing::Values("or", "and", "+", "-", "*", "/"));

// Comparisons do not chain; parentheses nest them, and the recognizer's own
// bound on nesting comes first unless the tree is deeper than the nesting.
TEST(ExprDepth, ParenthesisedComparisons) {
  auto nested = [](std::size_t m) {
    std::string s = "a < b";
    for (std::size_t i = 0; i < m; ++i) s = "(" + s + ") < b";
    return s;
  };
  EXPECT_EQ(outcome(where(nested(kMax - 2))), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where(nested(kMax - 1))), kDepthMessage);
}

TEST(ExprDepth, OneMegabyteSourceOfOnes) {
  EXPECT_EQ(outcome(where("1" + repeat(" + 1", kOneMegabyte / 4))), kDepthMessage);
}

// Prefix operators nest in the recognizer too: its bound stops them before
// the tree could pass the builder's, and the deepest accepted run builds.
TEST(ExprDepth, PrefixRuns) {
  for (const char* prefix : {"- ", "not ", "-"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(outcome(where(repeat(prefix, kMax - 1) + "x")), "depth " + std::to_string(kMax));
    EXPECT_EQ(outcome(where(repeat(prefix, kMax) + "x")), "syntax error");
    EXPECT_EQ(outcome(where(repeat(prefix, kOneMegabyte / 2) + "x")), "syntax error");
  }
}

TEST(ExprDepth, FieldChains) {
  EXPECT_EQ(outcome(where("a" + repeat(".b", kMax - 1))), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("a" + repeat(".b", kMax))), kDepthMessage);
  EXPECT_EQ(outcome(where("a" + repeat(".b", kOneMegabyte / 2))), kDepthMessage);
  EXPECT_EQ(outcome(where("E[n.x]" + repeat(".b", kMax - 3))), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("E[n.x]" + repeat(".b", kMax - 2))), kDepthMessage);
}

// A call on a call drops its callee, so call chains stay shallow at any
// length.
TEST(ExprDepth, CallChainsStayShallow) {
  Parsed p = parse_source(where("f" + repeat("()", kOneMegabyte / 2)));
  ASSERT_TRUE(p.ok());
  auto rule = parser::build_rule(*p.find(Rule::rule_decl));
  ASSERT_TRUE(rule);
  EXPECT_EQ(sexpr(*rule->where_expr), "(call \"\")");
  Parsed q = parse_source(where("f" + repeat("(1)", kOneMegabyte / 3)));
  ASSERT_TRUE(q.ok());
  auto rule2 = parser::build_rule(*q.find(Rule::rule_decl));
  ASSERT_TRUE(rule2);
  EXPECT_EQ(sexpr(*rule2->where_expr), "(call \"\" 1)");
}

// The bound counts the whole tree, whichever constructs add the levels.
TEST(ExprDepth, MixedConstructsShareTheBound) {
  const std::string deep = chain("+", kMax - 1);  // kMax - 1 levels
  EXPECT_EQ(outcome(where("f(" + deep + ")")), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("f(g(" + deep + "))")), kDepthMessage);
  EXPECT_EQ(outcome(where("-(" + deep + ")")), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("- -(" + deep + ")")), kDepthMessage);
  EXPECT_EQ(outcome(where("exists (a:A)-[e:T]->(b:B) where " + deep)),
            "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("exists (a:A)-[e:T]->(b:B) where " + deep + " + 1")), kDepthMessage);
  EXPECT_EQ(outcome(where("(" + deep + ").x")), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("(" + deep + ").x.y")), kDepthMessage);
  EXPECT_EQ(outcome(where("1 + (" + deep + ")")), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where("1 + (" + deep + " + 1)")), kDepthMessage);
}

// Places where an ordinary failure becomes 0.0 still report the bound.
TEST(ExprDepth, NeverReplacedByZero) {
  const std::string deep = chain("+", kMax + 1);
  for (const std::string& source : {
           where(deep),
           where("(" + deep + ")"),
           where("f(" + deep + ")"),
           where("f(k = " + deep + ")"),
           where("not (" + deep + ")"),
           where("exists (a:A)-[e:T]->(b:B) where " + deep),
           "rule r on M { (a:A)-[e:T]->(b:B) where " + deep + " => { } }",
           "rule r on M { for (n : N) where " + deep + " => { } }",
           "rule r on M { where x => { let y = " + deep + " } }",
           "rule r on M { action { let y = " + deep + " } }",
           "rule r on M { action { non_bayesian_nudge a.x to " + deep + " } }",
           "rule r on M { action { a.x ~= " + deep + " } }",
       }) {
    EXPECT_EQ(outcome(source), kDepthMessage) << source.substr(0, 60);
  }
}

// A pipeline inside an expression: its step expressions are bounded on their
// own, and the levels its desugaring wraps around them count as well.
TEST(ExprDepth, PipelinesCountTheirWrappingLevels) {
  auto count_where = [](std::size_t n) { return "nodes(P) |> where " + chain("+", n) + " |> count()"; };
  // count_nodes(label = P, where = <n levels>) has n + 1 levels.
  EXPECT_EQ(outcome(where(count_where(kMax - 1))), "depth " + std::to_string(kMax));
  EXPECT_EQ(outcome(where(count_where(kMax))), kDepthMessage);
  EXPECT_EQ(outcome(where("-(" + count_where(kMax - 1) + ")")), kDepthMessage);
  // An over-deep step is reported, never replaced by 0.0 like other
  // pipeline failures inside an expression.
  EXPECT_EQ(outcome(where("1 + (" + count_where(kMax + 1) + ")")), kDepthMessage);
}

// The three entry points on an over-deep expression: the result and the
// 0.0-replacing entry report the bound; only `build_expr`, which cannot
// fail, gives 0.0, so builders that must report the bound never use it.
TEST(ExprDepth, EntryPoints) {
  Parsed p = parse_source(where(chain("+", kMax + 1)));
  ASSERT_TRUE(p.ok());
  const Pair expr = *p.find(Rule::expr);
  auto result = parser::build_expr_result(expr);
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error()), kDepthMessage);
  EXPECT_TRUE(parser::is_expr_depth_error(result.error()));
  auto or_zero = parser::build_expr_or_zero(expr);
  ASSERT_FALSE(or_zero);
  EXPECT_EQ(error_text(or_zero.error()), kDepthMessage);
  EXPECT_EQ(sexpr(parser::build_expr(expr)), "0");
  EXPECT_FALSE(parser::is_expr_depth_error(errors::FrontendError::parse("Missing mode value")));
}

// Through the whole program build, the bound is the build's parse error.
TEST(ExprDepth, ProgramBuildReportsTheBound) {
  const std::string source = "schema S { node N { x: Real } }\n" +
                             where("1" + repeat(" + 1", kOneMegabyte / 4)) +
                             "\nrule later on M { where y }";
  auto program = parser::parse_program(source);
  ASSERT_FALSE(program);
  EXPECT_EQ(error_text(program.error()), kDepthMessage);
}

// The deepest trees the builder accepts, built, copied and destroyed on a
// 256 KiB stack together with the recognizer's work.
TEST(ExprDepth, DeepestAcceptedTreesFitASmallStack) {
  auto nested_calls = [](std::size_t n) { return repeat("f(", n) + "x" + repeat(")", n); };
  auto nested_parens = [](std::size_t n) { return repeat("(", n) + "x" + repeat(")", n); };
  const std::string full = "depth " + std::to_string(kMax);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {where(chain("+", kMax)), full},
      {where(chain("or", kMax)), full},
      {where(repeat("-", kMax - 1) + "x"), full},
      {where(nested_calls(kMax - 1)), full},
      {where(nested_parens(kMax - 1)), "depth 1"},
      {where(nested_parens(kMax - 2) + " + 1"), "depth 2"},
      {where("a" + repeat(".b", kMax - 1)), full},
      {"rule r on M { action { let y = " + chain("*", kMax) + " } }", full},
  };
  for (const auto& [source, expected] : cases) {
    std::string result;
    ASSERT_TRUE(testing_support::run_on_small_stack([&] {
      result = outcome(source);
      Parsed p = parse_source(source);
      auto rule = parser::build_rule(*p.find(Rule::rule_decl));
      ast::RuleDef copy = *rule;
      if (!(copy == *rule)) result += " (copy differs)";
    }));
    EXPECT_EQ(result, expected) << source.substr(0, 40);
  }
}

}  // namespace
}  // namespace nivorel::testing
