/*
 * Approximates the standard normal distribution function and its inverse in closed form, with no
 * iteration. inv_norm_cdf splits (0, 1) at kTail and 1 - kTail. It uses one rational function in
 * the central band and tail_fraction in both tails, the upper tail by symmetry. norm_cdf evaluates
 * a polynomial in t for |z| and flips the result for negative z.
 */
#include "core/engine/expr_utils/normal.hpp"

#include <cmath>
#include <limits>

namespace nivorel::engine::expr_utils {
namespace {

constexpr double a1 = -39.69683028665376, a2 = 220.9460984245205, a3 = -275.9285104469687,
                 a4 = 138.357751867269, a5 = -30.66479806614716, a6 = 2.506628277459239;
constexpr double b1 = -54.47609879822406, b2 = 161.5858368580409, b3 = -155.6989798598866,
                 b4 = 66.80131188771972, b5 = -13.28068155288572;
constexpr double c1 = -0.007784894002430293, c2 = -0.3223964580411365, c3 = -2.400758277161838,
                 c4 = -2.549732539343734, c5 = 4.374664141464968, c6 = 2.938163982698783;
constexpr double d1 = 0.007784695709041462, d2 = 0.3224671290700398, d3 = 2.445134137142996,
                 d4 = 3.754408661907416;

// Lower boundary of the central region; the upper one is 1 - kTail.
constexpr double kTail = 0.02425;

// Rational function of q = sqrt(-2 ln x), where x is a tail mass below kTail, so q here exceeds
// about 2.727; it yields the lower-tail z, which the upper tail negates.
double tail_fraction(double q) {
  return (((((c1 * q + c2) * q + c3) * q + c4) * q + c5) * q + c6) /
         ((((d1 * q + d2) * q + d3) * q + d4) * q + 1.0);
}

}  // namespace

double inv_norm_cdf(double p) noexcept {
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  // p = 0.01 gives q = sqrt(-2 ln 0.01), about 3.035; the boundary checks above keep log away from
  // 0.
  if (p < kTail) return tail_fraction(std::sqrt(-2.0 * std::log(p)));
  if (p <= 1.0 - kTail) {
    // q stays within [-0.47575, 0.47575], and the result keeps the sign of q.
    double q = p - 0.5;
    double r = q * q;
    return q * (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6) /
           (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1.0);
  }
  // NaN reaches this branch too and stays NaN.
  return -tail_fraction(std::sqrt(-2.0 * std::log(1.0 - p)));
}

double norm_cdf(double z) noexcept {
  double t = 1.0 / (1.0 + 0.2316419 * std::fabs(z));
  double s = ((((1.330274429 * t - 1.821255978) * t + 1.781477937) * t - 0.356563782) * t +
              0.319381530) *
             t;
  double c = 1.0 - s * std::exp(-z * z / 2.0) / 2.5066282746310002;
  // c approximates Phi(|z|), so z = -1 gives c of about 0.8413 and returns about 0.1587; NaN fails
  // the test and returns c, itself NaN.
  return -z > z ? 1.0 - c : c;
}

}  // namespace nivorel::engine::expr_utils
