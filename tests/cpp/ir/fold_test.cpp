// Constant folding: each rule of the folder, the evaluator's edge cases,
// where metric constants are (and are not) substituted, and the arguments of
// the probability functions.
#include "ir/optimize/fold.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <limits>

#include "ir/expr/ops.hpp"
#include "ir_test_support.hpp"

namespace nivorel::irtest {
namespace {

using ast::BinaryOp;
using optimize::ConstantMap;
using optimize::fold_expr;

// The largest finite double; doubling it overflows to infinity, and the "overflow left" row
// expects the folder to leave that product alone.
constexpr double kMax = std::numeric_limits<double>::max();

// One table row: a label for failure output, the tree to fold, and the show() text the folded
// result must print as.
struct FoldCase {
  const char* what;
  ExprIR input;
  const char* expected;
};

// GoogleTest prints a test parameter through a PrintTo found by argument lookup; printing only the
// label keeps failure names short instead of dumping the whole tree.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.what; }

// Parameterised fixture with no state of its own; each row of the table below runs as a separate
// test.
class LiteralFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(LiteralFolding, FoldsAsTheEvaluatorComputes) {
  const FoldCase& c = GetParam();
  // Folds with an empty constant map, so variables stay variables; show() tells 2.0 from true and
  // -0.0 from 0.0, which comparing doubles could not.
  EXPECT_EQ(show(fold_expr(c.input, {})), c.expected);
}

// Boundaries traced from the rows: equality takes 1 and 1 + 1e-13 as equal but 0 and 2e-12 as
// different, while Gt is exact; 1 / 2e-12 folds to 5e11 but 1 / 9e-13, 1 / 0 and 1 / false stay;
// kMax * 2 and inf + 1 stay, yet inf > 1 folds to true; NaN comparisons fold to false and NaN
// counts as true in And. No identities or short circuits are applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiteralFolding,
    ::testing::Values(
        FoldCase{"number unchanged", num(2.5), "2.5"},
        FoldCase{"bool unchanged", boolean(true), "true"},
        FoldCase{"var without constants", var("x"), "x"},
        FoldCase{"arithmetic", bin(BinaryOp::Add, num(1), bin(BinaryOp::Mul, num(2), num(3))), "7.0"},
        FoldCase{"booleans are numbers in arithmetic", bin(BinaryOp::Add, boolean(true), boolean(true)), "2.0"},
        FoldCase{"comparison gives a bool", bin(BinaryOp::Lt, num(1), num(2)), "true"},
        FoldCase{"0.1 + 0.2 == 0.3 within tolerance",
                 bin(BinaryOp::Eq, bin(BinaryOp::Add, num(0.1), num(0.2)), num(0.3)), "true"},
        FoldCase{"!= 1e-13 apart", bin(BinaryOp::Ne, num(1), num(1 + 1e-13)), "false"},
        FoldCase{"== 2e-12 apart", bin(BinaryOp::Eq, num(0), num(2e-12)), "false"},
        FoldCase{"ordering is exact", bin(BinaryOp::Gt, num(1 + 2.2e-16), num(1)), "true"},
        FoldCase{"and of tiny value", bin(BinaryOp::And, num(1e-300), boolean(true)), "true"},
        FoldCase{"or of zeros", bin(BinaryOp::Or, num(0), neg(num(0))), "false"},
        FoldCase{"division", bin(BinaryOp::Div, num(1), num(2e-12)), "500000000000.0"},
        FoldCase{"division by zero left", bin(BinaryOp::Div, num(1), num(0)), "(1.0 Div 0.0)"},
        FoldCase{"division by tiny divisor left", bin(BinaryOp::Div, num(1), num(9e-13)), "(1.0 Div 9e-13)"},
        FoldCase{"division by folded zero left", bin(BinaryOp::Div, num(1), bin(BinaryOp::Sub, num(2), num(2))),
                 "(1.0 Div 0.0)"},
        FoldCase{"division by false left", bin(BinaryOp::Div, num(1), boolean(false)), "(1.0 Div false)"},
        FoldCase{"overflow left", bin(BinaryOp::Mul, num(kMax), num(2)), "(1.7976931348623157e308 Mul 2.0)"},
        FoldCase{"infinite literal arithmetic left", bin(BinaryOp::Add, num(INFINITY), num(1)), "(inf Add 1.0)"},
        FoldCase{"comparison with an infinite literal folds",
                 bin(BinaryOp::Gt, num(INFINITY), num(1)), "true"},
        FoldCase{"NaN comparison folds to false", bin(BinaryOp::Eq, num(NAN), num(NAN)), "false"},
        FoldCase{"NaN != folds to false", bin(BinaryOp::Ne, num(NAN), num(1)), "false"},
        FoldCase{"NaN is true in and", bin(BinaryOp::And, num(NAN), num(1)), "true"},
        FoldCase{"no short circuit: false and x", bin(BinaryOp::And, boolean(false), var("x")), "(false And x)"},
        FoldCase{"no identity: x + 0", bin(BinaryOp::Add, var("x"), num(0)), "(x Add 0.0)"},
        FoldCase{"no identity: x * 1", bin(BinaryOp::Mul, var("x"), num(1)), "(x Mul 1.0)"},
        FoldCase{"sides folded around a variable",
                 bin(BinaryOp::Add, var("x"), bin(BinaryOp::Sub, num(3), num(1))), "(x Add 2.0)"},
        FoldCase{"negation of zero is negative zero", neg(num(0)), "-0.0"},
        FoldCase{"negation of false is negative zero", neg(boolean(false)), "-0.0"},
        FoldCase{"negation of negative zero", neg(neg(num(0))), "0.0"},
        FoldCase{"negation of true", neg(boolean(true)), "-1.0"},
        FoldCase{"negation of infinity is not refused", neg(num(INFINITY)), "-inf"},
        FoldCase{"double negation of a variable", neg(neg(var("x"))), "x"},
        FoldCase{"triple negation of a variable", neg(neg(neg(var("x")))), "-(x)"},
        FoldCase{"not of zero", not_(num(0)), "true"},
        FoldCase{"not of negative zero", not_(neg(num(0))), "true"},
        FoldCase{"not of a tiny value: no tolerance", not_(num(1e-13)), "false"},
        FoldCase{"not of NaN", not_(num(NAN)), "false"},
        FoldCase{"double not stays", not_(not_(var("x"))), "not (not (x))"},
        FoldCase{"sub minus zero keeps the sign", bin(BinaryOp::Sub, neg(num(0)), num(0)), "-0.0"},
        FoldCase{"field target folded, never a constant", field(bin(BinaryOp::Add, num(1), num(1)), "x"), "2.0.x"},
        FoldCase{"call arguments folded, call kept",
                 call("max", {pos(bin(BinaryOp::Add, num(1), num(1))), named("k", neg(num(2)))}), "max(2.0, k=-2.0)"},
        FoldCase{"exists without where unchanged", exists(false), "exists(a)"},
        FoldCase{"exists where false", exists(boolean(false), false), "false"},
        FoldCase{"negated exists where false", exists(boolean(false), true), "true"},
        FoldCase{"exists where folded zero", exists(bin(BinaryOp::Sub, num(1), num(1)), false), "false"},
        FoldCase{"exists where negative zero", exists(neg(num(0)), true), "true"},
        FoldCase{"exists where 1 loses its where", exists(num(1), false), "exists(a)"},
        FoldCase{"exists where folded", exists(bin(BinaryOp::Gt, expect("b", "x"), bin(BinaryOp::Add, num(1), num(1))), false),
                 "exists(a) where (E(b.x) Gt 2.0)"},
        FoldCase{"exists under operators folds", not_(bin(BinaryOp::Or, exists(boolean(false), false), boolean(false))),
                 "true"},
        FoldCase{"exists in an exists where clause folds", exists(exists(num(0), true), false), "exists(a)"},
        // The engine evaluates no exists subquery in a call argument or a
        // field target; it reports it there.
        FoldCase{"exists in a call argument kept", call("f", {pos(exists(boolean(false), false))}),
                 "f(exists(a) where false)"},
        FoldCase{"exists in a field target kept", field(exists(num(1), true), "x"), "!exists(a) where 1.0.x"}));

// A comparison that is the argument of a probability function is read by
// that function as two sides; folding it to a constant would turn a value
// into an error.
TEST(ProbabilityArguments, LiteralComparisonsStayAsWritten) {
  // Same shape as FoldCase without the label; a failure names the case only through its expected
  // text.
  struct Case {
    ExprIR input;
    const char* expected;
  };
  // The first four rows pass literal comparisons straight to prob, credible or prob_correlated;
  // only their other arguments fold, as p = 1 - 0.1 becomes 0.9 and rho = -(0.5) becomes -0.5.
  Case cases[] = {
      {call("prob", {pos(bin(BinaryOp::Gt, num(2), num(1)))}), "prob((2.0 Gt 1.0))"},
      {call("prob", {pos(bin(BinaryOp::Lt, num(0.5), num(0.7)))}), "prob((0.5 Lt 0.7))"},
      {call("credible", {pos(bin(BinaryOp::Ge, num(1), num(1))), named("p", bin(BinaryOp::Sub, num(1), num(0.1)))}),
       "credible((1.0 Ge 1.0), p=0.9)"},
      {call("prob_correlated", {pos(bin(BinaryOp::Le, num(1), num(2))), named("rho", neg(num(0.5)))}),
       "prob_correlated((1.0 Le 2.0), rho=-0.5)"},
      // Not a literal comparison: its sides are left for the function as well.
      {call("prob", {pos(bin(BinaryOp::Gt, field(var("A"), "x"), bin(BinaryOp::Add, num(1), num(1))))}),
       "prob((A.x Gt (1.0 Add 1.0)))"},
      // Other functions' comparisons fold as usual.
      {call("E", {pos(bin(BinaryOp::Gt, num(2), num(1)))}), "E(true)"},
      // A comparison nested deeper than the argument itself is an ordinary value.
      {bin(BinaryOp::Gt, call("prob", {pos(var("e"))}), bin(BinaryOp::Sub, num(1), num(0.5))),
       "(prob(e) Gt 0.5)"},
  };
  // Empty constant map again, so only the argument rule decides what folds here.
  for (const Case& c : cases) EXPECT_EQ(show(fold_expr(c.input, {})), c.expected);
}

TEST(MetricConstants, ReplaceVariablesAtFlowLevel) {
  // Two flow-level metric values; any name missing from the map, such as m, is left as a variable.
  ConstantMap constants{{"a", 2.0}, {"b", 6.0}};
  // a becomes 2.0, and then 2.0 * 3 folds to 6.0 because both sides are now constants.
  EXPECT_EQ(show(fold_expr(bin(BinaryOp::Mul, var("a"), num(3)), constants)), "6.0");
  // b is substituted, but the sum stays because m has no value.
  EXPECT_EQ(show(fold_expr(bin(BinaryOp::Add, var("b"), var("m")), constants)), "(6.0 Add m)");
  // The division guard applies to substituted values too.
  EXPECT_EQ(show(fold_expr(bin(BinaryOp::Div, var("a"), bin(BinaryOp::Sub, var("a"), num(2))), constants)),
            "(2.0 Div 0.0)");
}

// Row of the scope table, shaped like FoldCase so failures print its label.
struct ScopeCase {
  const char* what;
  ExprIR input;
  const char* expected;
};
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.what; }

// Fixture for the scope table; every row folds against kScopeConstants.
class MetricConstantScope : public ::testing::TestWithParam<ScopeCase> {};

// Constants named like identifiers the builders read, and like the per-node
// variables `node` and `value`.
const ConstantMap kScopeConstants{{"value", 3.0}, {"node", 4.0}, {"Person", 5.0}, {"KNOWS", 6.0}, {"m", 0.5}};

TEST_P(MetricConstantScope, SubstitutesOnlyWhereTheNameIsAMetric) {
  const ScopeCase& c = GetParam();
  // The constants share names with a label, an edge type and the per-node variables, so a
  // substitution in the wrong place shows as a number where a name should be.
  EXPECT_EQ(show(fold_expr(c.input, kScopeConstants)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetricConstantScope,
    ::testing::Values(
        ScopeCase{"fold step keeps the accumulator",
                  call("fold_nodes", {named("label", var("Person")), named("init", num(0)),
                                      named("step", bin(BinaryOp::Add, var("value"), num(1)))}),
                  "fold_nodes(label=Person, init=0.0, step=(value Add 1.0))"},
        ScopeCase{"fold init is flow level",
                  call("fold_nodes", {named("label", var("Person")), named("init", bin(BinaryOp::Add, var("m"), num(1))),
                                      named("step", bin(BinaryOp::Add, var("value"), var("m")))}),
                  "fold_nodes(label=Person, init=1.5, step=(value Add 0.5))"},
        ScopeCase{"positional fold parts",
                  call("fold_nodes", {pos(var("Person")), pos(var("m")), pos(var("m")), pos(var("value")),
                                      pos(bin(BinaryOp::Mul, var("value"), var("m")))}),
                  "fold_nodes(Person, 0.5, 0.5, 3.0, (value Mul 0.5))"},
        ScopeCase{"label of count_nodes", call("count_nodes", {pos(var("Person"))}), "count_nodes(Person)"},
        ScopeCase{"named label and where",
                  call("count_nodes", {named("label", var("Person")),
                                       named("where", bin(BinaryOp::Gt, expect("node", "x"), var("m")))}),
                  "count_nodes(label=Person, where=(E(node.x) Gt 0.5))"},
        ScopeCase{"sum contrib is per node",
                  call("sum_nodes", {pos(var("Person")), pos(var("w")), pos(bin(BinaryOp::Mul, var("m"), var("node")))}),
                  "sum_nodes(Person, w, (0.5 Mul node))"},
        ScopeCase{"value is not the accumulator in where",
                  call("sum_nodes", {named("label", var("Person")), named("where", var("value")),
                                     named("contrib", var("value"))}),
                  "sum_nodes(label=Person, where=value, contrib=value)"},
        ScopeCase{"avg_degree identifiers and literal min_prob",
                  call("avg_degree", {pos(var("Person")), pos(var("KNOWS")), named("min_prob", var("m"))}),
                  "avg_degree(Person, KNOWS, min_prob=m)"},
        ScopeCase{"avg_degree named edge type",
                  call("avg_degree", {named("label", var("Person")), named("edge_type", var("KNOWS")),
                                      named("min_prob", neg(num(0.5)))}),
                  "avg_degree(label=Person, edge_type=KNOWS, min_prob=-0.5)"},
        ScopeCase{"node functions read identifiers and literals as written",
                  call("count_nodes", {pos(var("Person")),
                                       named("where", bin(BinaryOp::And,
                                                          bin(BinaryOp::Gt, call("entropy", {pos(var("node")), pos(var("KNOWS"))}), var("m")),
                                                          bin(BinaryOp::Gt, call("quantile", {pos(field(var("node"), "x")), pos(var("m"))}),
                                                              call("degree", {pos(var("node")), named("min_prob", var("m"))}))))}),
                  "count_nodes(Person, where=((entropy(node, KNOWS) Gt 0.5) And (quantile(node.x, m) Gt degree(node, min_prob=0.5))))"},
        ScopeCase{"identifiers are read as written, double negation included",
                  call("avg_degree", {pos(neg(neg(var("Person")))), pos(neg(neg(var("KNOWS"))))}),
                  "avg_degree(-(-(Person)), -(-(KNOWS)))"},
        ScopeCase{"field targets never substituted", bin(BinaryOp::Add, field(var("m"), "x"), var("m")), "(m.x Add 0.5)"},
        ScopeCase{"average form", bin(BinaryOp::Div,
                                      call("sum_nodes", {named("label", var("Person")), named("contrib", var("m"))}),
                                      call("count_nodes", {named("label", var("Person"))})),
                  "(sum_nodes(label=Person, contrib=0.5) Div count_nodes(label=Person))"},
        ScopeCase{"flow-level value and node are metric variables",
                  bin(BinaryOp::Add, var("value"), var("node")), "7.0"}));

}  // namespace
}  // namespace nivorel::irtest

namespace nivorel::irtest {
namespace {

// Evaluates a tree of constants and operators as the engine does: nothing
// when an operator refuses its operands.
std::optional<double> evaluate(const ExprIR& e) {
  // A constant leaf, or a subtree already folded to one, ends the recursion.
  if (auto k = e.constant_value()) return k;
  // The operand is evaluated first; if it yields nothing, the whole expression yields nothing.
  if (const auto* u = e.get_if<ExprIR::Unary>()) {
    auto v = evaluate(*u->expr);
    if (!v) return std::nullopt;
    return expr::apply_unary(u->op, *v);
  }
  // Trees from random_tree hold only constants, unary and binary nodes, so whatever is left here
  // is binary.
  const auto& b = e.as<ExprIR::Binary>();
  // Left side first, then right; either one failing ends the evaluation before the operator is
  // consulted.
  auto l = evaluate(*b.left);
  if (!l) return std::nullopt;
  auto r = evaluate(*b.right);
  if (!r) return std::nullopt;
  // foldable_binary decides whether this operator accepts the pair of values; a refusal yields no
  // value for the whole node.
  return expr::foldable_binary(b.op, *l, *r);
}

// Builds a random tree of operators over constant leaves, at most depth levels deep; depth 0
// always gives a leaf.
ExprIR random_tree(std::mt19937& rng, int depth) {
  // Leaves sit on the edges the table above probes: both zeros, values on either side of the
  // equality and division thresholds (1e-13, 9e-13, 2e-12), values near overflow, and infinity.
  static const double kLeaves[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-13, 2e-12, 9e-13, 3.0, 1e308, -1e308, INFINITY};
  std::uniform_int_distribution<int> pick(0, 9);
  // choice 0-1 gives a leaf, 2-3 a unary node and 4-9 a binary node, so above depth 0 the odds are
  // 20%, 20% and 60%.
  int choice = depth == 0 ? 0 : pick(rng);
  if (choice <= 1) {
    // One leaf in six is a boolean, true or false with even odds.
    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) return boolean(rng() % 2 == 0);
    return num(kLeaves[std::uniform_int_distribution<std::size_t>(0, std::size(kLeaves) - 1)(rng)]);
  }
  if (choice <= 3) {
    auto op = rng() % 2 ? ast::UnaryOp::Neg : ast::UnaryOp::Not;
    return unary(op, random_tree(rng, depth - 1));
  }
  // Picks among the first twelve BinaryOp values by their underlying number.
  auto op = static_cast<BinaryOp>(std::uniform_int_distribution<int>(0, 11)(rng));
  return bin(op, random_tree(rng, depth - 1), random_tree(rng, depth - 1));
}

// Folding never changes what an expression evaluates to, nor whether it
// fails: values agree bit for bit (booleans as 1.0 and 0.0).
TEST(FoldingPreservesValues, RandomConstantTrees) {
  // A fixed seed gives the same 20000 trees on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    ExprIR e = random_tree(rng, 5);
    // No constants are passed, since these trees hold no variables.
    ExprIR folded = fold_expr(e, {});
    auto before = evaluate(e);
    auto after = evaluate(folded);
    // Both must fail or both must give a value: folding may neither hide nor create a refusal.
    ASSERT_EQ(before.has_value(), after.has_value()) << show(e) << " folded to " << show(folded);
    if (before) {
      // Comparing bit patterns makes -0.0 differ from 0.0 and lets a NaN match a NaN, which == on
      // doubles would not.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*before), std::bit_cast<std::uint64_t>(*after))
          << show(e) << " folded to " << show(folded);
      // A tree that evaluates folds all the way down to a constant.
      ASSERT_TRUE(folded.constant_value().has_value()) << show(e) << " folded to " << show(folded);
    }
  }
}

}  // namespace
}  // namespace nivorel::irtest
