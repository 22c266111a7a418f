// The table that numbers the nodes of the store of runtime observations:
// (node type, label) pairs under open addressing, each slot holding the
// pair's number and, for a short label, the whole pair.
//
// Settling looks up every label an observation names, most of them nodes
// met before, and the lookups run as fast as the memory can answer them.
// A table that holds only numbers (ProbeTable) needs a second fetch per
// lookup, the node, to compare the labels. Here a slot also holds the
// node type and a word that, for a label of at most 7 bytes (most ids),
// is the label itself with its length in the top byte: equal type and
// word is equal pair, so such a lookup reads its slots and nothing else.
// A longer label's word is its hash with the top byte set, which no short
// word has: equal words there only say "likely", and the caller compares
// the node.
//
// Slots are found from the pair's hash (label_hash), which a slot does not
// keep: growing the table takes it from the word, which holds the short
// pair or the long one's hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/engine/evidence/flat_array.hpp"
#include "core/engine/evidence/label_hash.hpp"

namespace nivorel::engine::evidence {

class NodeTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::size_t kShort = 7;

  // The word of a pair whose label's first 8 bytes, zero-padded, are
  // `head` and whose hash is `hash`.
  static std::uint64_t word(std::string_view label, std::uint64_t head, std::uint64_t hash) {
    if (label.size() <= kShort) return head | std::uint64_t{label.size()} << 56;
    return hash | kLongMark;
  }
  static bool is_short(std::uint64_t word) { return word < kLongMark; }

  // The number of the pair (`type`, `word`) that `same(number)` accepts
  // (asked only for long labels); kNone when there is none, with
  // `*free_slot` set to where the pair would go.
  template <class Same>
  std::uint32_t find(std::uint64_t hash, std::uint32_t type, std::uint64_t word, Same&& same,
                     std::size_t* free_slot) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.number == kNone) {
        *free_slot = i;
        return kNone;
      }
      if (s.word == word && s.type == type && (is_short(word) || same(s.number))) return s.number;
    }
  }

  // The number in the first slot of the pair's probe whose type and word
  // match, or kNone: where a lookup most likely ends, to fetch ahead.
  std::uint32_t first_match(std::uint64_t hash, std::uint32_t type, std::uint64_t word) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.number == kNone || (s.word == word && s.type == type)) return s.number;
    }
  }

  // Starts fetching the slot where a lookup of `hash` begins.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // Room for `entries` in all (at most half the slots filled), so that
  // lookups and fills up to that number never regrow the table. Slots
  // found before are void after. A failed allocation leaves the table as
  // it was.
  void reserve(std::size_t entries) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (entries * 2 > size) size *= 2;
    if (size > slots_.size()) rehash(size);
  }

  // Stores the pair with its number in a free slot find() reported (after
  // reserve, with no change in between).
  void fill(std::size_t free_slot, std::uint32_t type, std::uint64_t word, std::uint32_t number) {
    slots_[free_slot] = Slot{word, type, number};
  }

  // Forgets every entry, keeping the slots.
  void clear() noexcept {
    for (Slot& s : slots_) s.number = kNone;
  }

 private:
  static constexpr std::uint64_t kLongMark = std::uint64_t{0xff} << 56;

  struct Slot {
    std::uint64_t word;
    std::uint32_t type;
    std::uint32_t number;  // kNone: free
  };

  // The hash of a slot's pair: a short label's is made again from the
  // label the word holds (label_hash reads no more than its first word);
  // a long one's low bits, which pick the slot, are in its word.
  static std::uint64_t hash_of(const Slot& s) {
    if (!is_short(s.word)) return s.word;
    const std::uint64_t head = s.word & ~(std::uint64_t{0xff} << 56);
    char bytes[8];
    std::memcpy(bytes, &head, sizeof bytes);
    return detail::label_hash(s.type, std::string_view(bytes, s.word >> 56), head);
  }

  void rehash(std::size_t size) {
    FlatArray<Slot> fresh;
    fresh.assign(size, Slot{0, 0, kNone});
    const std::size_t mask = size - 1;
    for (const Slot& s : slots_) {
      if (s.number == kNone) continue;
      std::size_t i = hash_of(s) & mask;
      while (fresh[i].number != kNone) i = (i + 1) & mask;
      fresh[i] = s;
    }
    slots_.swap(fresh);
  }

  FlatArray<Slot> slots_;
};

}  // namespace nivorel::engine::evidence
