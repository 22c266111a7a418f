// The evaluator core: literals, variables, operators with their tolerance,
// NaN and refusal rules, evaluation order, and the normal distribution
// helpers; every table row on the reference walk and on the resolved form.
#include "reference/reference_eval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "expr_test_support.hpp"

namespace nivorel::engine::testing {
namespace {

using errors::ExecError;
using errors::ExecErrorKind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Variables from a map; every call returns the number of positional
// arguments it received (so the positional list is visible); a field access
// is refused with a fixed message.
struct MapContext {
  std::map<std::string, double, std::less<>> vars;
  int calls = 0;

  std::optional<double> resolve_var(std::string_view name) const {
    auto it = vars.find(name);
    // An unknown name yields nullopt, which the evaluator reports as an unbound variable (see the
    // "missing" row).
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  errors::ExecResult<double> eval_function(std::string_view name,
                                           expr_eval::PositionalArgs positional,
                                           const std::vector<ast::CallArg>& args,
                                           const graph::BeliefGraph&) {
    ++calls;
    // all counts positional and named arguments together, so all(1, k = 3, 2) gives 3.
    if (name == "all") return static_cast<double>(args.size());
    if (name == "sum") {  // the positional number literals, by iteration
      double total = 0.0;
      // Reads each positional argument as a number literal and skips named ones, so sum(k = 100,
      // 1, j = 10, 2, 4, m = 1000) gives 7.
      for (const ast::ExprAst* e : positional) total += e->as<ast::ExprAst::Number>().value;
      return total;
    }
    if (name == "last") return positional[positional.size() - 1]->as<ast::ExprAst::Number>().value;
    // Any other name returns the positional count, so f(1, 2, k = 3) gives 2.
    return static_cast<double>(positional.size());
  }
  ExecError field_access(const ast::ExprAst::Field&) const {
    return ExecError::validation("field access here");
  }
};

struct Case {
  const char* text;
  double expected;             // when message is empty
  ExecErrorKind kind = ExecErrorKind::Validation;
  // A non-empty message marks a row that must fail with this kind and text.
  std::string message = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

MapContext variables() {
  MapContext ctx;
  // tiny (1e-13) falls inside the comparison and division tolerance and two_e_12 falls outside it:
  // 1 / tiny is refused as division by zero, while 1 / two_e_12 gives 5e11.
  ctx.vars = {{"one", 1.0}, {"nan", kNaN}, {"inf", kInf}, {"big", 1e308}, {"tiny", 1e-13},
              {"two_e_12", 2e-12}, {"zero", 0.0}, {"neg_zero", -0.0}};
  return ctx;
}

// The resolved form of an expression over the same map: names resolved
// once (an unknown one and a field access fail where they stand), each call
// answered by the map context with its arguments as written.
struct MapResolver {
  const MapContext& ctx;
  std::vector<const ast::ExprAst::Call*>& calls;
  using Builder = expr_eval::ResolvedExpr::Builder;

  expr_eval::ResolvedLeaf var(std::string_view name, Builder& b) const {
    // Known names become constants at build time, so MapReader::var is never reached.
    if (std::optional<double> v = ctx.resolve_var(name)) return expr_eval::ResolvedLeaf::constant(*v);
    return b.fail(expr_eval::unbound_variable(name));
  }
  expr_eval::ResolvedLeaf field(const ast::ExprAst::Field& f, Builder& b) const { return b.fail(ctx.field_access(f)); }
  expr_eval::ResolvedLeaf exists(const ast::ExprAst::Exists&, Builder& b) const {
    return b.fail(expr_eval::exists_not_evaluated_here());
  }
  expr_eval::ResolvedLeaf call(const ast::ExprAst::Call& c, Builder&) const {
    calls.push_back(&c);
    // The call's index in calls is stored as its operand, and MapReader::call uses it to find the
    // original Call, so calls must stay alive and unchanged from resolving through evaluating.
    return expr_eval::ResolvedLeaf::call(builtins::BuiltinId::E, static_cast<std::uint32_t>(calls.size() - 1));
  }
};
struct MapReader {
  MapContext& ctx;
  const std::vector<const ast::ExprAst::Call*>& calls;
  const graph::BeliefGraph& g;
  double var(std::uint8_t, std::uint32_t) const { return 0.0; }  // never resolved
  errors::ExecResult<double> call(builtins::BuiltinId, std::uint32_t a, std::uint32_t, std::span<const double>) {
    const ast::ExprAst::Call& c = *calls[a];
    // Answers with the same context function as the reference walk, so both forms see identical
    // call results.
    return ctx.eval_function(c.name, expr_eval::PositionalArgs(c.args), c.args, g);
  }
  errors::ExecResult<double> exists(std::uint32_t) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
};
struct PlainMapReader : MapReader {
  // Reports failure as false and drops the error; the test still requires the plain road to give
  // the same error as the full one.
  bool try_call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b, std::span<const double> args, double& out) {
    errors::ExecResult<double> v = call(id, a, b, args);
    if (!v) return false;
    out = *v;
    return true;
  }
};

bool same_outcome(const errors::ExecResult<double>& a, const errors::ExecResult<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  // Compares bits, so 0.0 and -0.0 differ, and two NaNs match when their bits do, which == would
  // never accept.
  return std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

class Evaluation : public ::testing::TestWithParam<Case> {};

TEST_P(Evaluation, ValueOrError) {
  const Case& c = GetParam();
  MapContext ctx = variables();
  graph::BeliefGraph g;
  const ast::ExprAst e = parse_expr(c.text);
  // The reference walk runs first; both resolved roads and the table row are checked against its
  // result.
  auto r = expr_eval::eval_expr_core(e, g, ctx);
  // The resolved form on its full and plain roads gives the same outcome.
  std::vector<const ast::ExprAst::Call*> calls;
  MapResolver resolver{ctx, calls};
  const expr_eval::ResolvedExpr resolved(e, resolver);
  MapReader full{ctx, calls, g};
  EXPECT_TRUE(same_outcome(r, resolved.eval(full))) << "the full road";
  PlainMapReader plain{full};
  EXPECT_TRUE(same_outcome(r, resolved.eval(plain))) << "the plain road";
  if (c.message.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(*r));
    } else {
      EXPECT_EQ(*r, c.expected);
      // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked separately, as the "-0"
      // and "-neg_zero" rows need.
      EXPECT_EQ(std::signbit(*r), std::signbit(c.expected));
    }
  } else {
    ASSERT_FALSE(r.has_value()) << "value " << *r;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Variables come from the map; an unknown name is an Internal error, while a field access takes
// the context's Validation error.
INSTANTIATE_TEST_SUITE_P(
    Literals, Evaluation,
    ::testing::Values(Case{"2.5", 2.5}, Case{"true", 1.0}, Case{"false", 0.0},
                      Case{"one", 1.0}, Case{"nan", kNaN}, Case{"inf", kInf},
                      Case{"-inf", -kInf},  // a unary result is never checked
                      Case{"-0", -0.0}, Case{"-neg_zero", 0.0},
                      Case{"missing", 0, ExecErrorKind::Internal, "unbound variable 'missing'"},
                      Case{"one.x", 0, ExecErrorKind::Validation, "field access here"}));

// Equality is tolerant and ordering is not: one == one + tiny and one < one + tiny are both true,
// while zero == two_e_12 is false.
INSTANTIATE_TEST_SUITE_P(
    Tolerance, Evaluation,
    ::testing::Values(Case{"0.1 + 0.2 == 0.3", 1.0}, Case{"one == one + tiny", 1.0},
                      Case{"one != one + tiny", 0.0}, Case{"zero == two_e_12", 0.0},
                      Case{"zero != two_e_12", 1.0}, Case{"one < one + tiny", 1.0},
                      Case{"one <= one", 1.0}, Case{"one > one", 0.0}, Case{"one >= one", 1.0}));

// Truth means nonzero: tiny and NaN count as true and -0 as false, logical operators return 0 or
// 1, and every comparison with NaN, != included, is false.
INSTANTIATE_TEST_SUITE_P(
    Truth, Evaluation,
    ::testing::Values(Case{"not 0", 1.0}, Case{"not neg_zero", 1.0}, Case{"not tiny", 0.0},
                      Case{"not nan", 0.0}, Case{"nan and one", 1.0}, Case{"zero or nan", 1.0},
                      Case{"neg_zero or zero", 0.0}, Case{"2 and 3", 1.0},
                      Case{"nan == nan", 0.0}, Case{"nan != one", 0.0}, Case{"nan < one", 0.0},
                      Case{"nan >= one", 0.0}));

// A divisor within tolerance of zero, of either sign, is refused; any other non-finite result is
// refused with both operands and the operator name in the message, 1e308 printed in full.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Evaluation,
    ::testing::Values(
        Case{"1 / 0", 0, ExecErrorKind::Validation, "division by zero"},
        Case{"1 / tiny", 0, ExecErrorKind::Validation, "division by zero"},
        Case{"1 / neg_zero", 0, ExecErrorKind::Validation, "division by zero"},
        Case{"1 / two_e_12", 5e11},
        Case{"big * 10", 0, ExecErrorKind::Validation,
             "binary operation produced non-finite value: 1" + std::string(308, '0') + " Mul 10"},
        Case{"nan + 1", 0, ExecErrorKind::Validation,
             "binary operation produced non-finite value: NaN Add 1"},
        Case{"1 / nan", 0, ExecErrorKind::Validation,
             "binary operation produced non-finite value: 1 Div NaN"},
        Case{"inf - one", 0, ExecErrorKind::Validation,
             "binary operation produced non-finite value: inf Sub 1"},
        // No short circuit: the right side is always evaluated.
        Case{"false and (1 / 0)", 0, ExecErrorKind::Validation, "division by zero"},
        Case{"true or x", 0, ExecErrorKind::Internal, "unbound variable 'x'"},
        // The left side's error comes first.
        Case{"a + (1 / 0)", 0, ExecErrorKind::Internal, "unbound variable 'a'"}));

// Arguments reach MapContext unevaluated; eight positionals pass through, and sum() with no
// arguments gives 0.
INSTANTIATE_TEST_SUITE_P(
    Calls, Evaluation,
    ::testing::Values(Case{"f(1, 2, k = 3)", 2.0}, Case{"f(k = 3)", 0.0},
                      Case{"all(1, k = 3, 2)", 3.0}, Case{"f(1, 2, 3, 4, 5, 6, 7, 8)", 8.0},
                      Case{"sum(k = 100, 1, j = 10, 2, 4, m = 1000)", 7.0},
                      Case{"last(1, k = 100, 2, 4, m = 1000)", 4.0}, Case{"sum()", 0.0}));

TEST(EvaluationDetails, ExistsIsLeftToTheRuleWhereClause) {
  MapContext ctx;
  graph::BeliefGraph g;
  auto e = parse_expr("exists (a:L)-[f:T]->(b:L)");
  auto r = expr_eval::eval_expr_core(e, g, ctx);
  ASSERT_FALSE(r.has_value());
  // Only a rule context can answer exists, so the bare evaluator fails with an Internal error.
  EXPECT_EQ(r.error(), ExecError::internal("Exists subqueries must be handled by RuleExprContext"));
}

TEST(EvaluationDetails, CallArgumentsAreLeftToTheFunction) {
  // The evaluator evaluates no argument: an unbound name inside a call
  // reaches the function untouched.
  MapContext ctx;
  graph::BeliefGraph g;
  auto r = expr_eval::eval_expr_core(parse_expr("f(unbound, 1 / 0)"), g, ctx);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 2.0);
  // Neither the unbound name nor 1 / 0 raised an error: the result is f's positional count, 2,
  // from a single call.
  EXPECT_EQ(ctx.calls, 1);
}

// A binary operator on two operands, a refusal worded as the evaluator
// words it.
errors::ExecResult<double> binary_op(ast::BinaryOp op, double left, double right) {
  expr::BinaryOutcome outcome = expr::apply_binary(op, left, right);
  // apply_binary reports a refusal in its outcome, and fail_refused turns that into the
  // evaluator's error text.
  if (outcome.ok()) return outcome.value;
  return expr_eval::detail::fail_refused(outcome, op, left, right);
}

TEST(EvaluationDetails, BinaryOpOnTwoOperands) {
  EXPECT_EQ(*binary_op(ast::BinaryOp::Sub, 3.0, 5.0), -2.0);
  // A divisor of -1e-13 is within tolerance of zero, so the division is refused.
  auto r = binary_op(ast::BinaryOp::Div, 1.0, -1e-13);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ExecError::validation("division by zero"));
}

// ---- The normal distribution helpers ---------------------------------------

// Phi by the complementary error function, accurate to a few ulps.
double phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

TEST(NormalCdf, CloseToTheTrueDistributionFunction) {
  for (double z = -8.0; z <= 8.0; z += 0.01) {
    // Steps z by 0.01 from -8 to 8, about 1600 points, with an absolute tolerance of 1e-7.
    EXPECT_NEAR(expr_utils::norm_cdf(z), phi(z), 1e-7) << z;
  }
}

TEST(NormalCdf, SymmetricAndNamedPoints) {
  using expr_utils::norm_cdf;
  EXPECT_GT(norm_cdf(0.0), 0.5);
  // norm_cdf(0) sits above 0.5 by less than 1e-9 rather than exactly on it.
  EXPECT_LT(norm_cdf(0.0) - 0.5, 1e-9);
  EXPECT_NEAR(norm_cdf(1.0), 0.8413447, 1e-7);
  // Symmetry is required bit for bit, not within a tolerance.
  EXPECT_EQ(norm_cdf(-1.0), 1.0 - norm_cdf(1.0));
  EXPECT_NEAR(norm_cdf(1.959963984540054), 0.975, 1e-7);
  EXPECT_EQ(norm_cdf(kInf), 1.0);
  EXPECT_EQ(norm_cdf(-kInf), 0.0);
}

TEST(InvNormCdf, CloseToTheTrueQuantile) {
  // The approximation's relative error in z is about 1.15e-9; in p that is
  // the density times the error in z.
  for (double p = 1e-6; p < 1.0; p += 0.0005) {
    double z = expr_utils::inv_norm_cdf(p);
    double density = std::exp(-z * z / 2.0) / std::sqrt(2.0 * M_PI);
    // The bound is the density times the error in z, with 1.2e-9 as headroom over 1.15e-9; at p =
    // 0.975, z ≈ 1.96 and the density ≈ 0.058, giving about 1.4e-10, and the 1e-15 floor keeps the
    // bound nonzero at z = 0.
    EXPECT_NEAR(phi(z), p, 1.2e-9 * std::fabs(z) * density + 1e-15) << p;
  }
}

TEST(InvNormCdf, BoundariesAndRegions) {
  using expr_utils::inv_norm_cdf;
  // The midpoint maps exactly to 0, and the two tails are exact mirrors.
  EXPECT_EQ(inv_norm_cdf(0.5), 0.0);
  EXPECT_NEAR(inv_norm_cdf(0.975), 1.959963984540054, 1e-8);
  EXPECT_EQ(inv_norm_cdf(0.025), -inv_norm_cdf(0.975));
  // Probabilities at or below 0 give -inf, those at or above 1 give +inf, and NaN passes through.
  EXPECT_EQ(inv_norm_cdf(0.0), -kInf);
  EXPECT_EQ(inv_norm_cdf(-1.0), -kInf);
  EXPECT_EQ(inv_norm_cdf(1.0), kInf);
  EXPECT_EQ(inv_norm_cdf(2.0), kInf);
  EXPECT_TRUE(std::isnan(inv_norm_cdf(kNaN)));
  // The region edges belong to the central formula.
  double q = 0.02425 - 0.5;
  double r = q * q;
  double central = q *
                   (((((-39.69683028665376 * r + 220.9460984245205) * r - 275.9285104469687) * r +
                      138.357751867269) * r - 30.66479806614716) * r + 2.506628277459239) /
                   (((((-54.47609879822406 * r + 161.5858368580409) * r - 155.6989798598866) * r +
                      66.80131188771972) * r - 13.28068155288572) * r + 1.0);
  EXPECT_EQ(inv_norm_cdf(0.02425), central);
  EXPECT_NEAR(inv_norm_cdf(0.02425), -1.973, 1e-3);
  EXPECT_NEAR(inv_norm_cdf(0.97575), 1.973, 1e-3);
}

}  // namespace
}  // namespace nivorel::engine::testing
