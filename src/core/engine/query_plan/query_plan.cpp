/*
 * Turns the per-pattern counts into a join order. Each pattern gets an estimated match count and a
 * score made of that estimate plus a small bias by position. The patterns are then stably sorted
 * by score, and the sorted indices become the order.
 */
#include "core/engine/query_plan/query_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace nivorel::engine::query_plan {
namespace {

// A non-negative double to an unsigned count: fraction dropped, saturating.
std::uint64_t saturating_count(double f) {
  // Zero, negative values and NaN all give 0.
  if (!(f > 0.0)) return 0;
  // Values at or above 2^64, which the cast cannot represent, saturate to the maximum.
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

}  // namespace

QueryPlan QueryPlan::from_counts(const PatternCounts& counts) {
  const double n = static_cast<double>(counts.nodes);
  std::vector<PatternSelectivity> sel;
  sel.reserve(counts.edges.size());
  for (std::size_t i = 0; i < counts.edges.size(); ++i) {
    std::uint64_t c = counts.edges[i];
    std::uint64_t estimate = 0;
    if (c != 0) {
      std::uint64_t l = counts.src_nodes[i];
      std::uint64_t m = counts.dst_nodes[i];
      double f = 0.0;
      if (l > 0 && m > 0) {
        // For example, c=100, l=10, m=20, N=100 gives 100 * 0.1 * 0.2 = 2.
        f = static_cast<double>(c) * (static_cast<double>(l) / n) * (static_cast<double>(m) / n);
      }
      // Raised to at least 1, so only a pattern whose type has no edges estimates 0.
      estimate = saturating_count(std::fmax(f, 1.0));
    }
    // The bias breaks ties by position: equal estimates of 5 at indices 0 and 3 score 5.0 and
    // 5.003, so index 0 goes first.
    sel.push_back({i, estimate, static_cast<double>(estimate) + 0.001 * static_cast<double>(i)});
  }
  std::stable_sort(sel.begin(), sel.end(),
                   [](const PatternSelectivity& a, const PatternSelectivity& b) {
                     return a.score < b.score;
                   });
  QueryPlan plan;
  plan.order.reserve(sel.size());
  for (const PatternSelectivity& s : sel) plan.order.push_back(s.index);
  plan.selectivities = std::move(sel);
  return plan;
}

}  // namespace nivorel::engine::query_plan
