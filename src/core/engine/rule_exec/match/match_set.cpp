#include "core/engine/rule_exec/match/match_set.hpp"

#include <algorithm>
#include <bit>

#include "core/engine/run_limits/background_disposal.hpp"
#include "core/engine/run_limits/polled_radix_sort.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// Two 64-bit words as one: a key of up to 128 bits for the wide radix road
// (a compiler extension of g++ and clang; shifts and comparisons as on any
// unsigned integer).
__extension__ using Wide = unsigned __int128;

// Frees the blocks one by one with a poll between them (a block is a
// fraction of a millisecond of the kernel's work); false when the run was
// stopped before all were freed.
bool free_blocks(std::vector<std::unique_ptr<std::uint32_t[]>>& blocks) {
  constexpr std::size_t kBlockWork = std::size_t{1} << 14;  // units of work per block
  run_limits::Poller poll;
  while (!blocks.empty()) {
    if (poll.stop_requested(kBlockWork)) return false;
    blocks.pop_back();
  }
  return true;
}

}  // namespace

MatchSet::MatchSet(MatchLayout layout) : layout_(std::move(layout)) {
  stride_ = std::max<std::size_t>(layout_.stride(), 1);
}

MatchSet::~MatchSet() {
  if (free_blocks(blocks_)) return;
  // The reservation goes last, once the memory is free.
  struct Rest {
    run_limits::Reservation memory;
    std::vector<std::unique_ptr<std::uint32_t[]>> blocks;
    std::vector<std::uint32_t> order;
  } rest{std::move(memory_), std::move(blocks_), std::move(order_)};
  run_limits::dispose_in_background(rest);
}

void MatchSet::add_block() {
  blocks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kBlockRows * stride_));
}

void MatchSet::push_candidates(std::span<const EdgeMatchCandidate> cands, bool two_nodes) {
  std::size_t i = 0;
  while (i < cands.size()) {
    const std::size_t in_block = stored_ & (kBlockRows - 1);
    if (in_block == 0) add_block();
    // The rows that fit in the current block, written in one loop.
    const std::size_t n = std::min(cands.size() - i, kBlockRows - in_block);
    std::uint32_t* out = blocks_.back().get() + in_block * stride_;
    std::uint32_t max_edge = max_edge_;
    for (std::size_t j = i; j < i + n; ++j) {
      const EdgeMatchCandidate& c = cands[j];
      if (two_nodes) *out++ = c.src.value;
      *out++ = c.dst.value;
      *out++ = c.edge.value;
      max_edge = std::max(max_edge, c.edge.value);
    }
    max_edge_ = max_edge;
    if (!in_stored_order_) {
      for (std::size_t j = 0; j < n; ++j) order_.push_back(static_cast<std::uint32_t>(stored_ + j));
    }
    stored_ += n;
    i += n;
  }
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
  const std::size_t n = size();
  const std::size_t k = layout_.edge_names.size();
  if (n < 2 || k == 0) return;

  // Ids fit in the bits of the largest one ever pushed (one a retain has
  // dropped only widens the words).
  const unsigned id_bits = static_cast<unsigned>(std::bit_width(max_edge_));
  const unsigned pos_bits = static_cast<unsigned>(std::bit_width(n - 1));
  // The radix roads pack a match's key above its position in one word;
  // the comparison sort orders the keys of any width as they are.
  const std::size_t bits = id_bits * k + pos_bits;
  // A test may close a radix road: the next wider one serves.
  if (bits <= 64 && NIVOREL_ROAD_OPEN("match-sort.packed")) {
    NIVOREL_ROAD("match-sort.packed");
    sort_packed<std::uint64_t>(id_bits, pos_bits);
  } else if (bits <= 128 && NIVOREL_ROAD_OPEN("match-sort.wide")) {
    NIVOREL_ROAD("match-sort.wide");
    sort_packed<Wide>(id_bits, pos_bits);
  } else {
    NIVOREL_ROAD("match-sort.compared");
    sort_compared();
  }
}

template <class Word>
void MatchSet::sort_packed(unsigned id_bits, unsigned pos_bits) {
  const std::size_t n = size();
  const std::size_t k = layout_.edge_names.size();
  const std::size_t first_edge = layout_.node_names.size();
  util::SmallVector<std::uint32_t, 4> key;
  // The sorted ids packed first-to-last above the match's position: one
  // word compares like (key, position), and the radix passes need only
  // cover the key bits since positions start out ascending.
  auto items = std::make_unique_for_overwrite<Word[]>(n);
  auto tmp = std::make_unique_for_overwrite<Word[]>(n);
  const run_limits::ReleaseAtEnd release_items(items);
  const run_limits::ReleaseAtEnd release_tmp(tmp);
  run_limits::Poller poll;  // a stop leaves the order as it was: the pass's next poll fails
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & (run_limits::kSortPart - 1)) == 0 && poll.stop_requested(run_limits::kSortPart)) return;
    const std::uint32_t* e = row(i).data() + first_edge;
    Word packed = 0;
    if (k == 2) {
      packed = (Word{std::min(e[0], e[1])} << id_bits) | std::max(e[0], e[1]);
    } else {
      key.clear();
      for (std::size_t j = 0; j < k; ++j) key.push_back(e[j]);
      std::sort(key.begin(), key.end());
      for (std::uint32_t id : key) packed = id_bits == 0 ? 0 : (packed << id_bits) | id;
    }
    items[i] = (packed << pos_bits) | i;
  }
  // Matches joined in edge key order already (a pattern whose edges all
  // come before the other's) keep it.
  if (std::is_sorted(items.get(), items.get() + n)) return;
  const auto sorted = run_limits::polled_radix_sort_top_first(
      items.get(), tmp.get(), n, pos_bits, pos_bits + static_cast<unsigned>(id_bits * k), [](Word w) { return w; });
  if (!sorted.done) return;  // the order stays as it was: the pass's next poll fails
  if (sorted.values != items.get()) items.swap(tmp);
  const Word pos_mask = pos_bits >= 8 * sizeof(Word) ? ~Word{0} : (Word{1} << pos_bits) - 1;
  if (in_stored_order_) {
    store_rows([&](std::size_t i) { return static_cast<std::uint32_t>(items[i] & pos_mask); });
  } else {
    store_rows([&](std::size_t i) { return order_[static_cast<std::size_t>(items[i] & pos_mask)]; });
  }
}

void MatchSet::sort_compared() {
  const std::size_t n = size();
  const std::size_t k = layout_.edge_names.size();
  const std::size_t first_edge = layout_.node_names.size();
  std::vector<std::uint32_t> keys(n * k);
  const run_limits::ReleaseAtEnd release_keys(keys);
  run_limits::Poller poll;  // a stop leaves the order as it was: the pass's next poll fails
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & (run_limits::kSortPart - 1)) == 0 && poll.stop_requested(run_limits::kSortPart)) return;
    auto r = row(i);
    std::copy_n(r.begin() + first_edge, k, keys.begin() + i * k);
    std::sort(keys.begin() + i * k, keys.begin() + (i + 1) * k);
  }
  std::vector<std::uint32_t> pos(n);
  const run_limits::ReleaseAtEnd release_pos(pos);
  for (std::size_t i = 0; i < n; ++i) pos[i] = static_cast<std::uint32_t>(i);
  const bool sorted = run_limits::polled_stable_sort(pos, [&](std::uint32_t a, std::uint32_t b) {
    return std::lexicographical_compare(keys.begin() + a * k, keys.begin() + (a + 1) * k,
                                        keys.begin() + b * k, keys.begin() + (b + 1) * k);
  });
  if (!sorted) return;
  if (in_stored_order_) {
    store_rows([&](std::size_t i) { return pos[i]; });
  } else {
    store_rows([&](std::size_t i) { return order_[pos[i]]; });
  }
}

template <class RowAt>
void MatchSet::store_rows(RowAt row_at) {
  constexpr std::size_t kPrefetchAhead = 16;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks;
  const std::size_t n = size();
  run_limits::Poller poll;  // a stop keeps the rows as they were: the pass's next poll fails
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & (kBlockRows - 1)) == 0) {
      if (poll.stop_requested(kBlockRows)) {
        run_limits::dispose_in_background(blocks);
        return;
      }
      blocks.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kBlockRows * stride_));
    }
    // The rows are read in a scattered order: ask for later ones early.
    if (i + kPrefetchAhead < n) __builtin_prefetch(stored(row_at(i + kPrefetchAhead)).data());
    // An element loop: rows are a few words, too short for a library copy.
    const std::uint32_t* from = stored(row_at(i)).data();
    std::uint32_t* to = blocks.back().get() + (i & (kBlockRows - 1)) * stride_;
    for (std::size_t j = 0; j < stride_; ++j) to[j] = from[j];
  }
  blocks_.swap(blocks);
  if (!free_blocks(blocks)) run_limits::dispose_in_background(blocks);
  stored_ = n;
  run_limits::release(order_);
  in_stored_order_ = true;
}

}  // namespace nivorel::engine::rule_exec
