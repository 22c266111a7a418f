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

// The p-quantile of a normal belief: mean + sd * inv_norm_cdf(p).
double normal_quantile(double mean, double sd, double p) noexcept;

// An end of the central interval of mass p of a normal belief:
// mean -/+ sd * inv_norm_cdf((p + 1) / 2), the lower end unless `upper`.
double normal_interval_bound(double mean, double sd, double p, bool upper) noexcept;

}  // namespace nivorel::engine::expr_utils
