#include "core/engine/metrics/fold_order.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

namespace {

constexpr std::size_t kPart = run_limits::kSortPart;
// Six passes of 11 bits (the last of 9). Of 8, 11 and 13 bits a pass, 11
// sorted 10^5 and 10^6 keys fastest: 8 takes eight passes, and 13 spreads
// each pass's writes over more lines than the caches near the core hold.
constexpr unsigned kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr unsigned kDigits = (64 + kDigitBits - 1) / kDigitBits;
using Counts = std::array<std::uint32_t, kBuckets>;

inline std::size_t digit(std::uint64_t bits, unsigned d) { return (bits >> (d * kDigitBits)) & (kBuckets - 1); }

bool by_order(const FoldEntry& a, const FoldEntry& b) { return a.order < b.order; }

}  // namespace

bool radix_sort_fold_order(std::vector<FoldEntry>& entries) {
  const std::size_t n = entries.size();
  if (n == 0) return true;
  run_limits::Poller poll;
  // A sort of at most one part is polled once, before it starts; a longer
  // one before each part of every pass.
  const bool one_poll = n <= kPart;
  if (one_poll && poll.stop_requested(kPart)) return false;
  auto stop_before_part = [&] { return !one_poll && poll.stop_requested(kPart); };

  // Every digit's counts in one pass.
  const auto counts = std::make_unique<std::array<Counts, kDigits>>();
  for (std::size_t b = 0; b < n; b += kPart) {
    if (stop_before_part()) return false;
    const std::size_t end = std::min(n, b + kPart);
    for (std::size_t i = b; i < end; ++i) {
      const std::uint64_t bits = entries[i].order;
      for (unsigned d = 0; d < kDigits; ++d) ++(*counts)[d][digit(bits, d)];
    }
  }

  // The other array is written before it is read: no need to clear it.
  const auto other = std::make_unique_for_overwrite<FoldEntry[]>(n);
  FoldEntry* src = entries.data();
  FoldEntry* dst = other.get();
  const std::uint64_t first = entries[0].order;
  for (unsigned d = 0; d < kDigits; ++d) {
    Counts& at = (*counts)[d];
    if (at[digit(first, d)] == n) continue;  // one digit value: every node stays where it is
    std::uint32_t sum = 0;
    for (std::uint32_t& c : at) sum += std::exchange(c, sum);  // each value's count becomes its first slot
    for (std::size_t b = 0; b < n; b += kPart) {
      if (stop_before_part()) {
        // The pass's source holds every node: they go back as they stand.
        if (src != entries.data()) std::copy(src, src + n, entries.data());
        return false;
      }
      const std::size_t end = std::min(n, b + kPart);
      for (std::size_t i = b; i < end; ++i) dst[at[digit(src[i].order, d)]++] = src[i];
    }
    std::swap(src, dst);
  }
  if (src != entries.data()) std::copy(src, src + n, entries.data());
  return true;
}

bool sort_fold_order(std::vector<FoldEntry>& entries) {
  // A test may close the listed and radix roads: the merge serves.
  if (std::ranges::is_sorted(entries, by_order) && NIVOREL_ROAD_OPEN("fold-order.listed")) {
    NIVOREL_ROAD("fold-order.listed");
    return true;
  }
  if (entries.size() > kRadixFrom && NIVOREL_ROAD_OPEN("fold-order.radix")) {
    NIVOREL_ROAD("fold-order.radix");
    return radix_sort_fold_order(entries);
  }
  NIVOREL_ROAD("fold-order.merge");
  return run_limits::polled_stable_sort(entries, by_order);
}

}  // namespace nivorel::engine::metrics
