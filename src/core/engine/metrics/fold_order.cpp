#include "core/engine/metrics/fold_order.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/engine/run_limits/polled_radix_sort.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

namespace {

bool by_order(const FoldEntry& a, const FoldEntry& b) { return a.order < b.order; }

}  // namespace

bool radix_sort_fold_order(std::vector<FoldEntry>& entries) {
  const std::size_t n = entries.size();
  // The other array is written before it is read: raw storage, since a
  // FoldEntry[] would have every node id set to 0 first (NodeId's default),
  // a write over the whole array. FoldEntry is an aggregate, so the bytes'
  // storage holds FoldEntry objects as soon as a pass assigns them.
  static_assert(std::is_aggregate_v<FoldEntry> && std::is_trivially_copyable_v<FoldEntry>);
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(n * sizeof(FoldEntry));
  FoldEntry* const other = reinterpret_cast<FoldEntry*>(storage.get());
  const auto sorted = run_limits::polled_radix_sort_top_first(entries.data(), other, n, 0, 64,
                                                              [](const FoldEntry& e) { return e.order; });
  // Sorted or not, the values stand in one array, each once.
  if (sorted.values != entries.data()) std::copy(sorted.values, sorted.values + n, entries.data());
  return sorted.done;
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
