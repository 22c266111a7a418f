/*
 * Stores the matches of a pass as rows in blocks of kBlockRows rows, and can reorder them. push
 * writes each row into the last block and records its stored row number in order_, and bindings
 * turns a row back into named bindings. sort_by_edge_key computes a new order_. When the sorted
 * edge ids and the position fit in 64 bits, it radix sorts them packed into one word; otherwise it
 * stable-sorts positions by compared keys. store_in_order then copies the rows into new blocks in
 * that order, so match i is stored row i.
 */
#include "core/engine/rule_exec/match_set.hpp"

#include <algorithm>
#include <bit>

namespace nivorel::engine::rule_exec {
namespace {

// Stable least-significant-digit radix sort on bits [low, high) of the
// values, 11 bits per pass; a pass whose digit is the same everywhere is
// skipped.
void radix_sort(std::vector<std::uint64_t>& items, unsigned low, unsigned high) {
  constexpr unsigned kDigit = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  std::vector<std::uint64_t> tmp(items.size());
  std::vector<std::size_t> count(kBuckets);
  for (unsigned shift = low; shift < high; shift += kDigit) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint64_t k : items) ++count[(k >> shift) & (kBuckets - 1)];
    // When one bucket holds every item, this digit is equal everywhere and a pass would leave the
    // order unchanged.
    if (std::find(count.begin(), count.end(), items.size()) != count.end()) continue;
    std::size_t sum = 0;
    // An exclusive prefix sum turns each bucket's count into its first output slot. For counts
    // {2,0,3} this gives {0,2,2}.
    for (std::size_t& c : count) {
      std::size_t here = c;
      c = sum;
      sum += here;
    }
    // Items are scattered in input order, so equal digits keep their relative order, which makes
    // the sort stable.
    for (std::uint64_t k : items) tmp[count[(k >> shift) & (kBuckets - 1)]++] = k;
    items.swap(tmp);
  }
}

}  // namespace

MatchSet::MatchSet(MatchLayout layout) : layout_(std::move(layout)) {
  // An empty layout still gets a one-word row, so rows at different positions start at different
  // offsets.
  stride_ = std::max<std::size_t>(layout_.stride(), 1);
}

void MatchSet::push(std::span<const graph::NodeId> nodes, std::span<const graph::EdgeId> edges) {
  const std::size_t in_block = stored_ & (kBlockRows - 1);
  // A new block is added when the row index wraps to a block boundary. Its words are left
  // unwritten until rows fill them.
  if (in_block == 0) blocks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kBlockRows * stride_));
  std::uint32_t* out = blocks_.back().get() + in_block * stride_;
  for (graph::NodeId n : nodes) *out++ = n.value;
  for (graph::EdgeId e : edges) *out++ = e.value;
  order_.push_back(static_cast<std::uint32_t>(stored_));
  ++stored_;
}

MatchBindings MatchSet::bindings(std::size_t i) const {
  MatchBindings b;
  const auto r = row(i);
  const std::size_t nodes = layout_.node_names.size();
  for (std::size_t s = 0; s < nodes; ++s) b.node_bindings.set(layout_.node_names[s], graph::NodeId(r[s]));
  for (std::size_t s = 0; s < layout_.edge_names.size(); ++s) {
    b.edge_bindings.set(layout_.edge_names[s], graph::EdgeId(r[nodes + s]));
  }
  return b;
}

void MatchSet::sort_by_edge_key() {
  const std::size_t n = order_.size();
  const std::size_t k = layout_.edge_names.size();
  const std::size_t first_edge = layout_.node_names.size();
  if (n < 2 || k == 0) return;

  std::uint32_t max_id = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = row(i);
    for (std::size_t j = 0; j < k; ++j) max_id = std::max(max_id, r[first_edge + j]);
  }
  // When every edge id is 0, bit_width gives 0 and every key packs to 0.
  const unsigned id_bits = static_cast<unsigned>(std::bit_width(max_id));
  // n is at least 2 here, so n - 1 is at least 1 and pos_bits is at least 1.
  const unsigned pos_bits = static_cast<unsigned>(std::bit_width(n - 1));
  util::SmallVector<std::uint32_t, 4> key;

  if (id_bits * k + pos_bits <= 64) {
    // The sorted ids packed first-to-last above the match's position: one
    // word compares like (key, position), and the radix passes need only
    // cover the key bits since positions start out ascending.
    std::vector<std::uint64_t> items(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t* e = row(i).data() + first_edge;
      std::uint64_t packed = 0;
      if (k == 2) {
        // Example: edges (7,3) with id_bits 3 give (3 << 3) | 7 = 31. With n = 4 and pos_bits 2,
        // match 1 becomes (31 << 2) | 1 = 125.
        packed = (std::uint64_t{std::min(e[0], e[1])} << id_bits) | std::max(e[0], e[1]);
      } else {
        key.clear();
        for (std::size_t j = 0; j < k; ++j) key.push_back(e[j]);
        std::sort(key.begin(), key.end());
        for (std::uint32_t id : key) packed = id_bits == 0 ? 0 : (packed << id_bits) | id;
      }
      items[i] = (packed << pos_bits) | i;
    }
    // Only the key bits above the position are sorted. Positions start ascending, and the sort is
    // stable, so ties stay in match order.
    radix_sort(items, pos_bits, pos_bits + static_cast<unsigned>(id_bits * k));
    // The mask keeps the low pos_bits bits. The 64-bit case is handled apart because shifting by
    // 64 is undefined.
    const std::uint64_t pos_mask = pos_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pos_bits) - 1;
    std::vector<std::uint32_t> sorted(n);
    // The low bits give the match's position, which order_ maps to its stored row number.
    for (std::size_t i = 0; i < n; ++i) sorted[i] = order_[items[i] & pos_mask];
    order_.swap(sorted);
    store_in_order();
    return;
  }

  std::vector<std::uint32_t> keys(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = row(i);
    std::copy_n(r.begin() + first_edge, k, keys.begin() + i * k);
    std::sort(keys.begin() + i * k, keys.begin() + (i + 1) * k);
  }
  std::vector<std::uint32_t> pos(n);
  for (std::size_t i = 0; i < n; ++i) pos[i] = static_cast<std::uint32_t>(i);
  // stable_sort keeps matches with equal keys in their previous order, so this gives the same
  // order as the packed path.
  std::stable_sort(pos.begin(), pos.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::lexicographical_compare(keys.begin() + a * k, keys.begin() + (a + 1) * k,
                                        keys.begin() + b * k, keys.begin() + (b + 1) * k);
  });
  std::vector<std::uint32_t> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = order_[pos[i]];
  order_.swap(sorted);
  store_in_order();
}

void MatchSet::store_in_order() {
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks;
  const std::size_t n = order_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & (kBlockRows - 1)) == 0) blocks.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kBlockRows * stride_));
    std::span<const std::uint32_t> r = stored(order_[i]);
    std::copy(r.begin(), r.end(), blocks.back().get() + (i & (kBlockRows - 1)) * stride_);
  }
  blocks_.swap(blocks);
  // After the copy, stored row i is match i, so order_ becomes the identity.
  stored_ = n;
  for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
}

}  // namespace nivorel::engine::rule_exec
