// Candidates grouped by one endpoint, for a join or an exists subquery that
// already knows that endpoint's node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"

namespace nivorel::engine::rule_exec {

using arena_allocator::Arena;

// The candidates of a list grouped by one endpoint (source or destination
// node), copied so that each group lies contiguous, each group in list order.
// Dense node ids use an offset table; far-apart ids a sorted key list.
class NodeBuckets {
 public:
  NodeBuckets(const CandidateList& list, bool by_src, Arena& arena) : by_src_(by_src) {
    const std::size_t n = list.size();
    std::uint32_t max_key = 0;
    for (const EdgeMatchCandidate& c : list) max_key = std::max(max_key, key(c));
    grouped_ = arena.alloc_array<EdgeMatchCandidate>(n);
    from_ = arena.alloc_array<std::uint32_t>(n);
    if (std::size_t{max_key} <= 4 * n + 65536) {
      dense_ = true;
      offsets_ = arena.alloc_array<std::uint32_t>(std::size_t{max_key} + 2);
      std::fill(offsets_.begin(), offsets_.end(), 0u);
      for (const EdgeMatchCandidate& c : list) ++offsets_[key(c) + 1];
      for (std::size_t k = 1; k < offsets_.size(); ++k) offsets_[k] += offsets_[k - 1];
      // Counting sort: filling each group in list order keeps that order.
      std::span<std::uint32_t> next = arena.alloc_array<std::uint32_t>(offsets_.size());
      std::copy(offsets_.begin(), offsets_.end(), next.begin());
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t at = next[key(list[i])]++;
        grouped_[at] = list[i];
        from_[at] = static_cast<std::uint32_t>(i);
      }
      return;
    }
    std::span<Keyed> sorted = arena.alloc_array<Keyed>(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = {key(list[i]), static_cast<std::uint32_t>(i)};
    std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
      return a.node != b.node ? a.node < b.node : a.pos < b.pos;
    });
    keys_ = arena.alloc_array<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      keys_[i] = sorted[i].node;
      grouped_[i] = list[sorted[i].pos];
      from_[i] = sorted[i].pos;
    }
  }

  // The candidates whose endpoint is `node`, in list order.
  std::span<const EdgeMatchCandidate> find(graph::NodeId node) const {
    if (dense_) {
      if (std::size_t{node.value} + 1 >= offsets_.size()) return {};
      return {grouped_.data() + offsets_[node.value], grouped_.data() + offsets_[node.value + 1]};
    }
    auto lo = std::lower_bound(keys_.begin(), keys_.end(), node.value);
    auto hi = std::upper_bound(lo, keys_.end(), node.value);
    return {grouped_.data() + (lo - keys_.begin()), grouped_.data() + (hi - keys_.begin())};
  }

  // The grouped candidates, group after group (find returns parts of
  // them), and for each its position in the list.
  const EdgeMatchCandidate* grouped() const { return grouped_.data(); }
  std::span<const std::uint32_t> list_positions() const { return from_; }

  // Hints for a join about to ask for `node`: first the offset, later the
  // group itself (which reads the offset). They change nothing.
  void prefetch_offset(graph::NodeId node) const {
    if (dense_ && std::size_t{node.value} + 1 < offsets_.size()) __builtin_prefetch(&offsets_[node.value]);
  }
  void prefetch_group(graph::NodeId node) const {
    if (dense_ && std::size_t{node.value} + 1 < offsets_.size()) {
      __builtin_prefetch(grouped_.data() + offsets_[node.value]);
    }
  }

 private:
  struct Keyed {
    std::uint32_t node;
    std::uint32_t pos;
  };
  std::uint32_t key(const EdgeMatchCandidate& c) const { return by_src_ ? c.src.value : c.dst.value; }

  bool by_src_;
  bool dense_ = false;
  std::span<EdgeMatchCandidate> grouped_;
  std::span<std::uint32_t> from_;     // by grouped candidate: its position in the list
  std::span<std::uint32_t> offsets_;  // dense ids: group k is [offsets_[k], offsets_[k + 1])
  std::span<std::uint32_t> keys_;     // far-apart ids: the key of each grouped candidate
};

}  // namespace nivorel::engine::rule_exec
