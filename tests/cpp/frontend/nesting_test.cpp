// The nesting bound: deep input parses up to kMaxNestingDepth levels and is
// a syntax error past it, never a stack overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "frontend/parser/limits.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "../common/small_stack.hpp"

namespace nivorel::parser {
namespace {

// A construct repeated `n` times inside itself: head + open*n + leaf +
// close*n + tail. `base` is the number of levels the text opens besides the
// repeated ones (the where part of a rule is an expression: one level).
struct Nesting {
  const char* name;
  Rule rule;
  std::string head, open, leaf, close, tail;
  std::uint32_t base;

  std::string text(std::uint32_t n) const {
    std::string s = head;
    for (std::uint32_t i = 0; i < n; ++i) s += open;
    s += leaf;
    for (std::uint32_t i = 0; i < n; ++i) s += close;
    return s + tail;
  }
};

const std::vector<Nesting>& constructs() {
  static const std::vector<Nesting> all = {
      {"parentheses", Rule::program, "rule r on M { where ", "(", "1", ")", " }", 1},
      {"call arguments", Rule::program, "rule r on M { where ", "f(x, ", "1", ")", " }", 1},
      {"named arguments", Rule::program, "rule r on M { where ", "f(a = ", "1", ")", " }", 1},
      {"minus prefixes", Rule::program, "rule r on M { where ", "-", "1", "", " }", 1},
      {"not prefixes", Rule::program, "rule r on M { where ", "not ", "x", "", " }", 1},
      {"exists", Rule::program, "rule r on M { where ",
       "exists (a:A)-[e:T]->(b:B) where ", "1", "", " }", 1},
      {"let values", Rule::program, "rule r on M { action { let x = ", "(", "1", ")", " } }",
       1},
      {"fold steps", Rule::program, "flow F on M { metric m = ", "nodes(A) |> fold(init = ",
       "1", ")", " }", 0},
      {"where steps", Rule::program, "flow F on M { metric m = ", "nodes(A) |> where ", "1", "",
       " }", 0},
      {"blocks", Rule::block, "", "{ ", "x", " }", "", 0},
  };
  return all;
}

std::uint32_t tree_depth(Pair p) {
  std::uint32_t deepest = 0;
  for (Pair c : p.inner()) deepest = std::max(deepest, tree_depth(c));
  return deepest + 1;
}

TEST(Nesting, DeepestAllowedParses) {
  for (const Nesting& n : constructs()) {
    const std::string input = n.text(kMaxNestingDepth - n.base);
    auto tree = MorvaneParser::parse(n.rule, input);
    ASSERT_TRUE(tree.has_value()) << n.name << ": " << tree.error().message;
    EXPECT_LE(tree_depth(*tree->top().begin()), kMaxPairDepth) << n.name;
  }
  // Two hundred levels are well inside the bound.
  static_assert(kMaxNestingDepth >= 201);
}

TEST(Nesting, OneLevelMoreIsASyntaxError) {
  for (const Nesting& n : constructs()) {
    const std::string input = n.text(kMaxNestingDepth - n.base + 1);
    auto tree = MorvaneParser::parse(n.rule, input);
    ASSERT_FALSE(tree.has_value()) << n.name;
    const SyntaxError& e = tree.error();
    EXPECT_EQ(e.kind, SyntaxErrorKind::NestingTooDeep) << n.name;
    EXPECT_EQ(e.message, "nesting too deep: more than 256 levels") << n.name;
    EXPECT_TRUE(e.expected.empty());
    EXPECT_LT(e.position, input.size()) << n.name;
  }
}

TEST(Nesting, TryingANestedConstructAtTheBoundIsNotCrossingIt) {
  // At the deepest level, an empty argument list and a literal still try
  // an argument expression and a call suffix that match nothing.
  const Nesting& parens = constructs()[0];
  for (const char* leaf : {"f()", "true", "f( ) + g()", "E[a.b]", "x.y"}) {
    Nesting n = parens;
    n.leaf = leaf;
    EXPECT_TRUE(MorvaneParser::parse(n.rule, n.text(kMaxNestingDepth - 1)).has_value()) << leaf;
    EXPECT_FALSE(MorvaneParser::parse(n.rule, n.text(kMaxNestingDepth)).has_value()) << leaf;
  }
}

TEST(Nesting, ErrorStandsWhereTheBoundIsCrossed) {
  // The where part is level 1 and each "(" opens one more, so the
  // expression that would be level 257 begins after the 256th "(".
  const std::string head = "rule r on M {\n  where ";
  std::string input = head + std::string(300, '(') + "1" + std::string(300, ')') + " }";
  auto tree = MorvaneParser::parse(Rule::program, input);
  ASSERT_FALSE(tree.has_value());
  const SyntaxError& e = tree.error();
  EXPECT_EQ(e.position, head.size() + kMaxNestingDepth);
  EXPECT_EQ(e.pos.line, 2u);
  EXPECT_EQ(e.pos.col, 9u + kMaxNestingDepth);
  const std::string shown = "  where " + std::string(300, '(') + "1" + std::string(300, ')') + " }";
  EXPECT_EQ(e.rendered, " --> 2:" + std::to_string(9 + kMaxNestingDepth) +
                            "\n  |\n2 | " + shown + "\n  | " +
                            std::string(8 + kMaxNestingDepth, ' ') +
                            "^---\n  |\n  = nesting too deep: more than 256 levels");
}

TEST(Nesting, HostileDepthFailsFast) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const Nesting& n : constructs()) {
    auto tree = MorvaneParser::parse(n.rule, n.text(100000));
    ASSERT_FALSE(tree.has_value()) << n.name;
    EXPECT_EQ(tree.error().kind, SyntaxErrorKind::NestingTooDeep) << n.name;
  }
  // Unclosed openers only: the parse stops at the bound instead of
  // exploring alternatives below it.
  auto tree = MorvaneParser::parse(Rule::program, "rule r on M { where " + std::string(1000000, '('));
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().kind, SyntaxErrorKind::NestingTooDeep);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Nesting, OperatorChainsAreFlatNotNested) {
  // A chain of operators is one level however long: its pairs are siblings.
  // (The syntax tree built from it is left-deep; later stages walk that.)
  std::string chain = "rule r on M { where 1";
  for (int i = 0; i < 100000; ++i) chain += i % 2 ? " + 1" : " * 2 - 3 and 4 or 5";
  chain += " }";
  auto tree = MorvaneParser::parse(Rule::program, chain);
  ASSERT_TRUE(tree.has_value());
  EXPECT_LT(tree_depth(*tree->top().begin()), 32u);
}

TEST(Nesting, DeepestAllowedFitsASmallThreadStack) {
  // Optimized builds: the whole bound fits in a 256 KiB stack with room
  // to spare (unoptimized and sanitized builds get more room).
  for (const Nesting& n : constructs()) {
    const std::string ok = n.text(kMaxNestingDepth - n.base);
    const std::string too_deep = n.text(kMaxNestingDepth - n.base + 1);
    bool ok_parsed = false, deep_parsed = true;
    ASSERT_TRUE(testing_support::run_on_small_stack([&] {
      ok_parsed = MorvaneParser::parse(n.rule, ok).has_value();
      deep_parsed = MorvaneParser::parse(n.rule, too_deep).has_value();
    }));
    EXPECT_TRUE(ok_parsed) << n.name;
    EXPECT_FALSE(deep_parsed) << n.name;
  }
}

}  // namespace
}  // namespace nivorel::parser
