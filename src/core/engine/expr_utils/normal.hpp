// The standard normal distribution function and its inverse, shared by the
// probabilistic built-ins of rules and of per-node metric expressions.
#pragma once

namespace nivorel::engine::expr_utils {

// z with Phi(z) ~= p, by a rational approximation (no refinement step).
// p <= 0 gives -inf, p >= 1 gives +inf, NaN gives NaN. Never fails.
double inv_norm_cdf(double p) noexcept;

// Phi(z) ~= P(Z <= z) for a standard normal Z, by a polynomial
// approximation with an absolute error below 1e-7. Never fails.
double norm_cdf(double z) noexcept;

// The z of a p-quantile and of the central interval of mass p:
// inv_norm_cdf(p) and inv_norm_cdf((p + 1) / 2). A caller that asks many
// beliefs with one p finds z once.
inline double quantile_z(double p) noexcept { return inv_norm_cdf(p); }
inline double interval_z(double p) noexcept { return inv_norm_cdf((p + 1.0) * 0.5); }

// mean + sd * z: the quantile of z; mean -/+ sd * z: an end of the interval
// of z, the lower end unless `upper`.
inline double normal_at_z(double mean, double sd, double z) noexcept { return mean + sd * z; }
inline double normal_bound_at_z(double mean, double sd, double z, bool upper) noexcept {
  return upper ? mean + sd * z : mean - sd * z;
}

// The p-quantile of a normal belief: mean + sd * inv_norm_cdf(p).
inline double normal_quantile(double mean, double sd, double p) noexcept {
  return normal_at_z(mean, sd, quantile_z(p));
}

// An end of the central interval of mass p of a normal belief:
// mean -/+ sd * inv_norm_cdf((p + 1) / 2), the lower end unless `upper`.
inline double normal_interval_bound(double mean, double sd, double p, bool upper) noexcept {
  return normal_bound_at_z(mean, sd, interval_z(p), upper);
}

}  // namespace nivorel::engine::expr_utils
