// Positions of a candidate list grouped by one endpoint, for a join or an
// exists subquery that already knows that endpoint's node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/candidates.hpp"

namespace nivorel::engine::rule_exec {

using arena_allocator::Arena;

// Positions of a candidate list grouped by one endpoint (source or
// destination node), each group in list order. Dense node ids use an offset
// table; far-apart ids a sorted (node, position) list.
class NodeBuckets {
 public:
  NodeBuckets(const CandidateList& list, bool by_src, Arena& arena) : by_src_(by_src) {
    const std::size_t n = list.size();
    std::uint32_t max_key = 0;
    for (const EdgeMatchCandidate& c : list) max_key = std::max(max_key, key(c));
    if (std::size_t{max_key} <= 4 * n + 65536) {
      dense_ = true;
      offsets_ = arena.alloc_array<std::uint32_t>(std::size_t{max_key} + 2);
      std::fill(offsets_.begin(), offsets_.end(), 0u);
      for (const EdgeMatchCandidate& c : list) ++offsets_[key(c) + 1];
      for (std::size_t k = 1; k < offsets_.size(); ++k) offsets_[k] += offsets_[k - 1];
      positions_ = arena.alloc_array<std::uint32_t>(n);
      // Counting sort: filling each group in list order keeps that order.
      std::span<std::uint32_t> next = arena.alloc_array<std::uint32_t>(offsets_.size());
      std::copy(offsets_.begin(), offsets_.end(), next.begin());
      for (std::size_t i = 0; i < n; ++i) positions_[next[key(list[i])]++] = static_cast<std::uint32_t>(i);
      return;
    }
    sorted_ = arena.alloc_array<Keyed>(n);
    for (std::size_t i = 0; i < n; ++i) sorted_[i] = {key(list[i]), static_cast<std::uint32_t>(i)};
    std::sort(sorted_.begin(), sorted_.end(), [](const Keyed& a, const Keyed& b) {
      return a.node != b.node ? a.node < b.node : a.pos < b.pos;
    });
    positions_ = arena.alloc_array<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) positions_[i] = sorted_[i].pos;
  }

  // The positions of the candidates whose endpoint is `node`, ascending.
  std::span<const std::uint32_t> find(graph::NodeId node) const {
    if (dense_) {
      if (std::size_t{node.value} + 1 >= offsets_.size()) return {};
      return {positions_.data() + offsets_[node.value],
              positions_.data() + offsets_[node.value + 1]};
    }
    auto lo = std::lower_bound(sorted_.begin(), sorted_.end(), node.value,
                               [](const Keyed& k, std::uint32_t v) { return k.node < v; });
    auto hi = std::upper_bound(lo, sorted_.end(), node.value,
                               [](std::uint32_t v, const Keyed& k) { return v < k.node; });
    return {positions_.data() + (lo - sorted_.begin()), positions_.data() + (hi - sorted_.begin())};
  }

 private:
  struct Keyed {
    std::uint32_t node;
    std::uint32_t pos;
  };
  std::uint32_t key(const EdgeMatchCandidate& c) const { return by_src_ ? c.src.value : c.dst.value; }

  bool by_src_;
  bool dense_ = false;
  std::span<std::uint32_t> offsets_;
  std::span<std::uint32_t> positions_;
  std::span<Keyed> sorted_;
};

}  // namespace nivorel::engine::rule_exec
