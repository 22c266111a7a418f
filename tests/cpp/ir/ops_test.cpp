// The shared operator semantics: tolerance, NaN, signed zero, the division
// guard and the finiteness of binary results.
#include "ir/expr/ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nivorel::expr {
namespace {

using ast::BinaryOp;
using ast::UnaryOp;

// Operands for the edge cases: kMax is the largest finite double, so doubling it or adding it to
// itself overflows to infinity, and kNaN and kInf feed non-finite values straight in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// One row of the table: the operator, its two operands, the expected status and, for Ok rows, the
// expected value; what labels the row.
struct BinaryCase {
  const char* what;
  BinaryOp op;
  double a;
  double b;
  BinaryStatus status;
  double value;  // checked only when status is Ok
};

// GoogleTest finds this overload by argument-dependent lookup and prints only the row's label when
// a case fails, not the raw bytes of the struct.
void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.what; }

class BinaryTable : public ::testing::TestWithParam<BinaryCase> {};

// ASSERT_EQ ends the case on a wrong status, so refused rows never compare their placeholder value
// of 0. The signbit check is needed because EXPECT_EQ treats -0.0 and 0.0 as equal: "sub to
// negative zero" (-0.0 - 0.0 = -0.0) would pass on value alone even if the result were +0.0.
TEST_P(BinaryTable, GivesTheStatedOutcome) {
  const BinaryCase& c = GetParam();
  BinaryOutcome r = apply_binary(c.op, c.a, c.b);
  ASSERT_EQ(r.status, c.status) << c.what;
  if (c.status == BinaryStatus::Ok) {
    EXPECT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(std::signbit(r.value), std::signbit(c.value)) << c.what;
  }
}

// The rows pin the division guard from both sides: a divisor of 2e-12 divides, while 9e-13, -1e-13
// and both zeros are refused. Eq and Ne use a tolerance (a gap of 1e-13 counts as equal, 2e-12
// does not), but Lt, Le, Gt and Ge compare exactly. Any comparison with NaN gives 0, Ne included.
// And and Or treat only ±0 as false, so NaN and 1e-300 count as true.
INSTANTIATE_TEST_SUITE_P(
    Operators, BinaryTable,
    ::testing::Values(
        BinaryCase{"add", BinaryOp::Add, 1, 2, BinaryStatus::Ok, 3},
        BinaryCase{"sub to negative zero", BinaryOp::Sub, -0.0, 0.0, BinaryStatus::Ok, -0.0},
        BinaryCase{"mul", BinaryOp::Mul, 2.5, -4, BinaryStatus::Ok, -10},
        BinaryCase{"div", BinaryOp::Div, 1, 4, BinaryStatus::Ok, 0.25},
        BinaryCase{"div by just above the guard", BinaryOp::Div, 1, 2e-12, BinaryStatus::Ok, 5e11},
        BinaryCase{"div by zero", BinaryOp::Div, 1, 0.0, BinaryStatus::DivisionByZero, 0},
        BinaryCase{"div by negative zero", BinaryOp::Div, 1, -0.0, BinaryStatus::DivisionByZero, 0},
        BinaryCase{"div by tiny divisor", BinaryOp::Div, 0, 9e-13, BinaryStatus::DivisionByZero, 0},
        BinaryCase{"div by tiny negative divisor", BinaryOp::Div, 1, -1e-13, BinaryStatus::DivisionByZero, 0},
        BinaryCase{"NaN divisor passes the guard, fails finiteness", BinaryOp::Div, 1, kNaN,
                   BinaryStatus::NonFinite, 0},
        BinaryCase{"overflowing product", BinaryOp::Mul, kMax, 2, BinaryStatus::NonFinite, 0},
        BinaryCase{"overflowing sum", BinaryOp::Add, kMax, kMax, BinaryStatus::NonFinite, 0},
        BinaryCase{"overflowing quotient", BinaryOp::Div, kMax, 0.5, BinaryStatus::NonFinite, 0},
        BinaryCase{"NaN arithmetic", BinaryOp::Add, kNaN, 1, BinaryStatus::NonFinite, 0},
        BinaryCase{"infinite operand arithmetic", BinaryOp::Sub, kInf, 1, BinaryStatus::NonFinite, 0},
        BinaryCase{"0.1 + 0.2 == 0.3", BinaryOp::Eq, 0.1 + 0.2, 0.3, BinaryStatus::Ok, 1},
        BinaryCase{"== within 1e-13", BinaryOp::Eq, 1.0, 1.0 + 1e-13, BinaryStatus::Ok, 1},
        BinaryCase{"!= within 1e-13", BinaryOp::Ne, 1.0, 1.0 + 1e-13, BinaryStatus::Ok, 0},
        BinaryCase{"== 2e-12 apart", BinaryOp::Eq, 0.0, 2e-12, BinaryStatus::Ok, 0},
        BinaryCase{"!= 2e-12 apart", BinaryOp::Ne, 0.0, 2e-12, BinaryStatus::Ok, 1},
        BinaryCase{"== with NaN", BinaryOp::Eq, kNaN, kNaN, BinaryStatus::Ok, 0},
        BinaryCase{"!= with NaN", BinaryOp::Ne, 1, kNaN, BinaryStatus::Ok, 0},
        BinaryCase{"inf == inf is false", BinaryOp::Eq, kInf, kInf, BinaryStatus::Ok, 0},
        BinaryCase{"< exact", BinaryOp::Lt, 1.0, 1.0 + 1e-15, BinaryStatus::Ok, 1},
        BinaryCase{"<= equal", BinaryOp::Le, 2, 2, BinaryStatus::Ok, 1},
        BinaryCase{"> no tolerance", BinaryOp::Gt, 1.0 + 2.2e-16, 1.0, BinaryStatus::Ok, 1},
        BinaryCase{">= false", BinaryOp::Ge, 1, 2, BinaryStatus::Ok, 0},
        BinaryCase{"< with NaN", BinaryOp::Lt, kNaN, 1, BinaryStatus::Ok, 0},
        BinaryCase{">= with NaN", BinaryOp::Ge, 1, kNaN, BinaryStatus::Ok, 0},
        BinaryCase{"ordering of infinities", BinaryOp::Lt, -kInf, kInf, BinaryStatus::Ok, 1},
        BinaryCase{"and of NaN is true", BinaryOp::And, kNaN, 2, BinaryStatus::Ok, 1},
        BinaryCase{"and with negative zero", BinaryOp::And, 1, -0.0, BinaryStatus::Ok, 0},
        BinaryCase{"and of tiny value is true", BinaryOp::And, 1e-300, 1, BinaryStatus::Ok, 1},
        BinaryCase{"or of zeros", BinaryOp::Or, 0.0, -0.0, BinaryStatus::Ok, 0},
        BinaryCase{"or with NaN", BinaryOp::Or, 0.0, kNaN, BinaryStatus::Ok, 1}));

// apply_unary returns a plain double with no status, so negating infinity or NaN passes the
// non-finite value through unchanged. Negating 0.0 must yield -0.0.
TEST(UnaryOps, NegationFlipsTheSignAndPassesNonFiniteValues) {
  EXPECT_TRUE(std::signbit(apply_unary(UnaryOp::Neg, 0.0)));
  EXPECT_FALSE(std::signbit(apply_unary(UnaryOp::Neg, -0.0)));
  EXPECT_EQ(apply_unary(UnaryOp::Neg, kInf), -kInf);
  EXPECT_TRUE(std::isnan(apply_unary(UnaryOp::Neg, kNaN)));
}

// Not gives 1 only for ±0. A value of 1e-13, which Eq would count as equal to zero, is still true
// here, and NaN is also true.
TEST(UnaryOps, NotUsesNoTolerance) {
  EXPECT_EQ(apply_unary(UnaryOp::Not, 0.0), 1.0);
  EXPECT_EQ(apply_unary(UnaryOp::Not, -0.0), 1.0);
  EXPECT_EQ(apply_unary(UnaryOp::Not, 1e-13), 0.0);
  EXPECT_EQ(apply_unary(UnaryOp::Not, kNaN), 0.0);
}

// For a refusal, the binary text names the operator and both operands, while the metric text names
// only the result.
TEST(OpMessages, RefusalsUseTheEvaluatorsTexts) {
  BinaryOutcome div = apply_binary(BinaryOp::Div, 1, 0);
  EXPECT_EQ(binary_refusal_message(div, BinaryOp::Div, 1, 0), "division by zero");
  EXPECT_EQ(metric_refusal_message(div), "division by zero in metric expression");

  // 1e300 * 1e10 = 1e310 exceeds the double range. The operand 1e300 is printed in full fixed
  // notation as "1" followed by 300 zeros, not as an exponent.
  BinaryOutcome mul = apply_binary(BinaryOp::Mul, 1e300, 1e10);
  EXPECT_EQ(binary_refusal_message(mul, BinaryOp::Mul, 1e300, 1e10),
            "binary operation produced non-finite value: 1" + std::string(300, '0') + " Mul 10000000000");
  EXPECT_EQ(metric_refusal_message(mul), "metric expression produced non-finite value: inf");

  BinaryOutcome nan = apply_binary(BinaryOp::Add, kNaN, 0.5);
  EXPECT_EQ(binary_refusal_message(nan, BinaryOp::Add, kNaN, 0.5),
            "binary operation produced non-finite value: NaN Add 0.5");
  EXPECT_EQ(metric_refusal_message(nan), "metric expression produced non-finite value: NaN");
}

// Casts the integers 0 through 11 to BinaryOp and expects the first four values to give numbers
// and every later one to give a truth value, so this test depends on the enumerator order.
TEST(OpMessages, ArithmeticAndTruthValuedOperators) {
  for (int i = 0; i < 12; ++i) {
    auto op = static_cast<BinaryOp>(i);
    EXPECT_EQ(is_boolean_result(op), i >= 4);
  }
}

}  // namespace
}  // namespace nivorel::expr
