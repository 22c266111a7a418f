// Position of the first stored edge (in base order) of every (source node,
// edge type) pair, so competing-group lookups cost one probe instead of a
// walk over all edges. Open addressing over one flat array whose slots hold
// key and position side by side: a probe reads one cache line, not one per
// array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::graph {

class FirstEdgeIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  static std::uint64_t key(NodeId src, std::uint32_t type_sym) {
    return (std::uint64_t{src.value} << 32) | type_sym;
  }

  std::uint32_t find(std::uint64_t k) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = IdHash::mix(k) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.holds(k)) return s.pos;
      if (s.empty()) return kNone;
    }
  }

  // Keeps an existing (earlier) position.
  void add_if_absent(std::uint64_t k, std::uint32_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = IdHash::mix(k) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.holds(k)) return;
      if (s.empty()) {
        s = Slot::of(k, pos);
        ++count_;
        return;
      }
    }
  }

  // Room for `keys` keys in all, so that adding up to that many never
  // regrows the table.
  void reserve(std::size_t keys) {
    std::size_t cap = slots_.empty() ? 16 : slots_.size();
    while ((keys + 1) * 2 > cap) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  // Starts fetching the slot where a lookup of `k` begins.
  void prefetch(std::uint64_t k) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[IdHash::mix(k) & (slots_.size() - 1)], 1);
  }

  // Replaces every stored position p by to(p): for a base whose edges moved
  // without changing their order, where each pair's first edge stayed.
  template <class To>
  void move_positions(To&& to) {
    for (Slot& s : slots_) {
      if (!s.empty()) s.pos = to(s.pos);
    }
  }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  // 12 bytes: the key as its two halves, so that slots pack without padding.
  // Type symbols never use the top bit, so a type of kNone marks an empty
  // slot and is never a real key's.
  struct Slot {
    std::uint32_t src;
    std::uint32_t type;
    std::uint32_t pos;
    static Slot of(std::uint64_t k, std::uint32_t pos) {
      return {static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k), pos};
    }
    bool empty() const { return type == kNone; }
    bool holds(std::uint64_t k) const {
      return src == static_cast<std::uint32_t>(k >> 32) && type == static_cast<std::uint32_t>(k);
    }
  };
  static constexpr Slot kEmptySlot{0, kNone, kNone};

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, kEmptySlot);
    count_ = 0;
    for (const Slot& s : old) {
      if (!s.empty()) add_if_absent((std::uint64_t{s.src} << 32) | s.type, s.pos);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace nivorel::engine::graph
