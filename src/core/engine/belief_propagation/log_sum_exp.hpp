// ln(exp(a) + exp(b)) as belief propagation evaluates it.
#pragma once

#include <cmath>

namespace nivorel::engine::belief_propagation {

// m = the larger of a and b (a NaN counts as absent); an infinite m is the
// result; otherwise m + ln(exp(b - m) + exp(a - m)). The term whose exponent
// is exactly 0 is exp(0) = 1 exactly, so that call is skipped: the value is
// the same bit for bit.
inline double log_sum_exp(double a, double b) {
  double m = std::fmax(a, b);
  if (!std::isfinite(m)) return m;
  double ea = a == m ? 1.0 : std::exp(a - m);
  double eb = b == m ? 1.0 : std::exp(b - m);
  return m + std::log(eb + ea);
}

}  // namespace nivorel::engine::belief_propagation
