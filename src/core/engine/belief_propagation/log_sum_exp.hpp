// ln(exp(a) + exp(b)) and the floors belief propagation evaluates, inline
// (std::fmax is a library call on x86-64 without fast-math).
#pragma once

#include <cmath>

#include "core/engine/belief_propagation/libm.hpp"

namespace nivorel::engine::belief_propagation {

// The larger of a and b, a NaN counting as absent (std::fmax's result).
inline double max_of(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? b : a;
}

// ln of a value floored at `floor` (not NaN): a NaN value counts as the floor.
inline double log_floored(double x, double floor) { return lib_log(x >= floor ? x : floor); }

// The floor under every logarithm of a message.
inline constexpr double kMessageFloor = 0.000001;

// m = the larger of a and b (a NaN counts as absent); an infinite m is the
// result; otherwise m + ln(exp(b - m) + exp(a - m)).
//
// For finite a and b one of the two exponents is exactly 0 and the other is
// exactly -|a - b| (IEEE subtraction is symmetric: b - a == -(a - b)), and
// exp(0) is exactly 1: the value is m + ln(exp(-|a - b|) + 1), bit for bit,
// with one exp call and no data-dependent branch.
inline double log_sum_exp(double a, double b) {
  if (std::isfinite(a) && std::isfinite(b)) [[likely]] {
    double m = a < b ? b : a;
    return m + lib_log(lib_exp(-std::fabs(a - b)) + 1.0);
  }
  double m = max_of(a, b);
  if (!std::isfinite(m)) return m;
  return m + lib_log(lib_exp(b - m) + lib_exp(a - m));
}

}  // namespace nivorel::engine::belief_propagation
