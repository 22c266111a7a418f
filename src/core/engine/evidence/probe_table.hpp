// Compact lookup tables for the working state of one build. Entries are
// numbered 0, 1, 2, ... by the caller in order of first insertion; a table
// of those numbers under open addressing finds an entry again, comparing
// through a caller-supplied test, so the keys live wherever is cheapest (a
// flat array, a text arena, or the graph being built). Each entry costs 8 to
// 16 bytes of table, far less than a node-based hash map: a build's tables
// live alongside the graph it is making.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t n = slots_[i];
      if (n == kNone) {
        if (free_slot) *free_slot = i;
        return kNone;
      }
      if (same(n)) return n;
    }
  }

  // Makes room for one more entry; `hash_of(number)` gives the hash of a
  // stored number when the table grows. Slots found before are void after.
  template <class HashOf>
  void reserve_one(HashOf&& hash_of) {
    if ((count_ + 1) * 2 > slots_.size()) grow(hash_of);
  }

  // Stores `number` in a free slot that find() reported (after reserve_one,
  // with no change in between).
  void fill(std::size_t free_slot, std::uint32_t number) {
    slots_[free_slot] = number;
    ++count_;
  }

  // Like find; when nothing matches, stores `fresh` and returns it.
  template <class Same, class HashOf>
  std::uint32_t find_or_insert(std::uint64_t hash, Same&& same, std::uint32_t fresh,
                               HashOf&& hash_of) {
    reserve_one(hash_of);
    std::size_t free_slot = 0;
    const std::uint32_t found = find(hash, same, &free_slot);
    if (found != kNone) return found;
    fill(free_slot, fresh);
    return fresh;
  }

 private:
  template <class HashOf>
  void grow(HashOf&& hash_of) {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, kNone);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n : old) {
      if (n == kNone) continue;
      std::size_t i = hash_of(n) & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace nivorel::engine::evidence
