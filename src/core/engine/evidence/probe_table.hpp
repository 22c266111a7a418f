// Compact lookup tables for the working state of one build. Entries are
// numbered 0, 1, 2, ... by the caller in order of first insertion; a table
// of those numbers under open addressing finds an entry again, comparing
// through a caller-supplied test, so the keys live wherever is cheapest (a
// flat array, a text arena, or the graph being built).
//
// Each slot holds the entry's number and the low 32 bits of its hash. The
// probe compares those bits first, so a lookup reads the caller's key only
// for a likely match: a miss (the common case while a build makes new nodes
// and edges) touches the table alone. The slot index is made of the same
// low bits, so the table grows without asking for any hash again. Each
// entry costs 16 to 32 bytes of table, far less than a node-based hash map.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/engine/evidence/flat_array.hpp"

namespace nivorel::engine::evidence {

class ProbeTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The number whose entry `same(number)` accepts, among those stored under
  // `hash`; kNone when there is none, with `*free_slot` (when given) set to
  // where an entry of this hash would go.
  template <class Same>
  std::uint32_t find(std::uint64_t hash, Same&& same, std::size_t* free_slot = nullptr) const {
    if (slots_.empty()) return kNone;
    const auto tag = static_cast<std::uint32_t>(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.number == kNone) {
        if (free_slot) *free_slot = i;
        return kNone;
      }
      if (s.tag == tag && same(s.number)) return s.number;
    }
  }

  // Starts fetching the slot where a lookup of `hash` begins.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // Makes room for one more entry. Slots found before are void after.
  void reserve_one() {
    if ((count_ + 1) * 2 > slots_.size()) grow();
  }

  // Forgets every entry, keeping the slots.
  void clear() noexcept {
    std::fill(slots_.begin(), slots_.end(), Slot{0, kNone});
    count_ = 0;
  }

  std::size_t slot_count() const noexcept { return slots_.size(); }

  // Makes room for `entries` in all, so that inserts up to that number
  // never regrow the table. Slots found before are void after.
  void reserve(std::size_t entries) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (entries * 2 > size) size *= 2;
    if (size > slots_.size()) rehash(size);
  }

  // Stores `number` with `hash` in a free slot that find() reported for that
  // hash (after reserve_one, with no change in between).
  void fill(std::size_t free_slot, std::uint64_t hash, std::uint32_t number) {
    slots_[free_slot] = Slot{static_cast<std::uint32_t>(hash), number};
    ++count_;
  }

  // Like find; when nothing matches, stores `fresh` and returns it.
  template <class Same>
  std::uint32_t find_or_insert(std::uint64_t hash, Same&& same, std::uint32_t fresh) {
    reserve_one();
    std::size_t free_slot = 0;
    const std::uint32_t found = find(hash, same, &free_slot);
    if (found != kNone) return found;
    fill(free_slot, hash, fresh);
    return fresh;
  }

 private:
  struct Slot {
    std::uint32_t tag;
    std::uint32_t number;
  };

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  // Fills the new slots before replacing the old ones: a failed allocation
  // leaves the table as it was.
  void rehash(std::size_t size) {
    FlatArray<Slot> fresh;
    fresh.assign(size, Slot{0, kNone});
    const std::size_t mask = fresh.size() - 1;
    for (const Slot s : slots_) {
      if (s.number == kNone) continue;
      std::size_t i = s.tag & mask;
      while (fresh[i].number != kNone) i = (i + 1) & mask;
      fresh[i] = s;
    }
    slots_.swap(fresh);
  }

  FlatArray<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace nivorel::engine::evidence
