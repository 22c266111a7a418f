// The recognizer keeps the expression ladder around an operand implicit:
// the pairs it shows are the same, but a call of many arguments stores
// about one pair per argument instead of nine.
#include <gtest/gtest.h>

#include <string>

#include "frontend/parser/morvane_parser.hpp"

namespace nivorel::parser {
namespace {

// Every pair shown, depth first.
std::size_t shown_pairs(Pair p) {
  std::size_t n = 1;
  for (Pair c : p.inner()) n += shown_pairs(c);
  return n;
}

TEST(PairStorage, OperandsStoreOnePairEachWhateverTheLadderShows) {
  constexpr int kArgs = 1000;
  std::string call = "f(1";
  for (int i = 1; i < kArgs; ++i) call += ", 1";
  call += ")";
  auto tree = MorvaneParser::parse(Rule::expr, call);
  ASSERT_TRUE(tree.has_value());
  const Pair top = *tree->top().begin();
  EXPECT_EQ(top.rule(), Rule::expr);
  EXPECT_EQ(top.text(), call);
  // Each argument shows the ladder from expr down to its number.
  EXPECT_GE(shown_pairs(top), 9u * kArgs);
  EXPECT_LE(tree->size(), kArgs + 8u);
}

TEST(PairStorage, ImplicitLadderPairsEndAfterTheBlanksThatFollowTheirOperand) {
  // Every ladder pair reaches over the comment and blanks after the
  // number; the number itself does not.
  auto tree = MorvaneParser::parse(Rule::expr, "7 /* c */  ");
  ASSERT_TRUE(tree.has_value());
  Pair p = *tree->top().begin();
  std::string shown;
  for (;;) {
    shown += std::string(rule_name(p.rule())) + "[" + std::string(p.text()) + "] ";
    if (p.inner().empty()) break;
    p = *p.inner().begin();
  }
  EXPECT_EQ(shown,
            "expr[7 /* c */  ] or_expr[7 /* c */  ] and_expr[7 /* c */  ] cmp_expr[7 /* c */  ] "
            "add_expr[7 /* c */  ] mul_expr[7 /* c */  ] unary_expr[7 /* c */  ] "
            "postfix[7 /* c */  ] number[7] ");
}

}  // namespace
}  // namespace nivorel::parser
