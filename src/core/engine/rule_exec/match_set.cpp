#include "core/engine/rule_exec/match_set.hpp"

#include <algorithm>
#include <bit>

namespace nivorel::engine::rule_exec {
namespace {

struct Keyed {
  std::uint64_t key;
  std::uint32_t row;
};

// Stable least-significant-digit radix sort of (key, row) pairs on the low
// `bits` bits of the key, 11 bits per pass.
void radix_sort(std::vector<Keyed>& items, unsigned bits) {
  constexpr unsigned kDigit = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  std::vector<Keyed> tmp(items.size());
  std::vector<std::size_t> count(kBuckets);
  for (unsigned shift = 0; shift < bits; shift += kDigit) {
    std::fill(count.begin(), count.end(), 0);
    for (const Keyed& k : items) ++count[(k.key >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (const Keyed& k : items) tmp[count[(k.key >> shift) & (kBuckets - 1)]++] = k;
    items.swap(tmp);
  }
}

}  // namespace

void MatchSet::push(std::span<const graph::NodeId> nodes, std::span<const graph::EdgeId> edges) {
  for (graph::NodeId n : nodes) ids_.push_back(n.value);
  for (graph::EdgeId e : edges) ids_.push_back(e.value);
}

void MatchSet::sort_by_edge_key() {
  const std::size_t n = size();
  const std::size_t k = layout_.edge_names.size();
  const std::size_t w = layout_.stride();
  const std::size_t first_edge = layout_.node_names.size();
  if (n < 2 || k == 0) return;

  // Each match's edge ids, sorted: its key.
  std::vector<std::uint32_t> keys(n * k);
  std::uint32_t max_id = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t* key = keys.data() + i * k;
    std::copy_n(ids_.data() + i * w + first_edge, k, key);
    std::sort(key, key + k);
    max_id = std::max(max_id, key[k - 1]);
  }

  std::vector<std::uint32_t> order(n);
  const unsigned bits = static_cast<unsigned>(std::bit_width(max_id));
  if (bits * k <= 64) {
    // Fixed-width ids packed first-to-last compare like the lists.
    std::vector<Keyed> items(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t packed = 0;
      for (std::size_t j = 0; j < k; ++j) {
        packed = bits == 0 ? 0 : (packed << bits) | keys[i * k + j];
      }
      items[i] = {packed, static_cast<std::uint32_t>(i)};
    }
    radix_sort(items, static_cast<unsigned>(bits * k));
    for (std::size_t i = 0; i < n; ++i) order[i] = items[i].row;
  } else {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::lexicographical_compare(keys.begin() + a * k, keys.begin() + (a + 1) * k,
                                          keys.begin() + b * k, keys.begin() + (b + 1) * k);
    });
  }

  std::vector<std::uint32_t> sorted(ids_.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(ids_.data() + std::size_t{order[i]} * w, w, sorted.data() + i * w);
  }
  ids_.swap(sorted);
}

}  // namespace nivorel::engine::rule_exec
