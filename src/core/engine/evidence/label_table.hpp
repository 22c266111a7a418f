// The table that numbers (node type, label) pairs, for the store of
// runtime observations and for a build's nodes: each distinct pair once,
// numbered 0, 1, 2, ... by first addition, with its label kept in the
// table.
//
// A pair lives in an arena as one record: its number, its type, its
// label's length and the label's bytes, so that comparing a pair reads one
// place (one or two cache lines) whatever the label's length. Records are
// found under open addressing through 8-byte slots that hold the low 32
// bits of the pair's hash and the record's place. A probe compares those
// bits first, so a lookup reads a record only for a likely match; the slot
// index is made of the same bits, so the slots grow without asking for any
// hash again. The places by number serve readers by number.
//
// Growth never stalls a caller: the slots double by moving a bounded
// share of the old ones into the new at each reservation, while lookups
// read both, and the arena and the places grow in place (flat_array.hpp).
// So reserving room for a batch of lookups costs at most a bounded amount
// of work at any size, and the lookups then never grow anything.
//
// Batches of lookups (number_all) overlap their cache misses: every key's
// slot is fetched a stretch ahead of its lookup, and a shorter stretch
// ahead its probe runs to the record it likely names, which is fetched;
// the lookup goes on from where that probe stopped, so the slots are
// probed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/engine/evidence/flat_array.hpp"

namespace nivorel::engine::evidence {

class LabelTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // A pair looked up before anything is stored: its type, its hash, and
  // the label.
  struct Key {
    std::uint32_t type;
    std::uint64_t hash;
    std::string_view label;
  };
  // Written in place, field by field: a key made on the side and copied
  // in whole would be read back in wider words than it was written, which
  // the processor cannot forward from its pending stores.
  static void key(std::uint32_t type, std::string_view label, Key& out);

  // Room for `pairs` more pairs whose labels hold `label_bytes` in all:
  // lookups and additions up to that many grow nothing. Moves a bounded
  // share of the slots of an earlier growth. A failed allocation
  // (std::bad_alloc) leaves the table as it was.
  void reserve_more(std::size_t pairs, std::size_t label_bytes);

  // The number of the key's pair, adding it when new (within the room
  // reserved).
  std::uint32_t number(const Key& key);
  // number() for every key, in order (within the room reserved for them
  // all), into `numbers`.
  void number_all(std::span<const Key> keys, std::uint32_t* numbers);
  // Starts fetching the slot where the lookup of `key` begins.
  void prefetch(const Key& key) const {
    __builtin_prefetch(&slots_[static_cast<std::uint32_t>(key.hash) & (slots_.size() - 1)]);
  }

  std::size_t size() const { return places_.size(); }
  std::uint32_t type_of(std::uint32_t number) const { return record(places_[number]).type; }
  std::string_view label_of(std::uint32_t number) const { return label(record(places_[number])); }
  // The label's first 8 bytes as a big-endian number, zero-padded: labels
  // ordered by it are ordered byte-wise, except where it is equal.
  std::uint64_t label_prefix(std::uint32_t number) const;

  // Forgets every pair, keeping the storage.
  void clear() noexcept;

 private:
  // A record's head; the label's bytes follow, and the record is padded to
  // a whole number of words.
  struct Head {
    std::uint32_t number;
    std::uint32_t type;
    std::uint32_t length;
  };
  static constexpr std::size_t kHeadBytes = sizeof(Head);
  static_assert(kHeadBytes == 12);
  struct Slot {
    std::uint32_t tag;    // the low 32 bits of the pair's hash
    std::uint32_t place;  // the record's place (in words) + 1; 0: free
  };
  // Kept at most this full: a lookup that misses reads a few slots.
  static constexpr std::size_t kLoadNum = 3, kLoadDen = 4;
  // Old slots moved per pair reserved while the slots grow.
  static constexpr std::size_t kMovesPerPair = 16;
  // The words of a record of a label of `length` bytes.
  static std::size_t record_words(std::size_t length) { return (kHeadBytes + length + 7) / 8; }

  const Head& record(std::uint32_t place) const {
    return *reinterpret_cast<const Head*>(arena_.data() + place);
  }
  static std::string_view label(const Head& h) {
    return std::string_view(reinterpret_cast<const char*>(&h) + kHeadBytes, h.length);
  }
  bool same(const Head& h, const Key& key) const;
  // The number of the pair in `slots` that the key names, or kNone, with
  // `*free_slot` set to where the probe found room; the probe starts at
  // `from`, where the key's home slot or a probe of slots holding other
  // pairs ended.
  std::uint32_t find(const FlatArray<Slot>& slots, const Key& key, std::size_t from,
                     std::size_t* free_slot) const;
  // The first slot of the key's probe that is free or matches its tag:
  // where a lookup most likely ends, to fetch ahead, and goes on from.
  std::size_t candidate(const Key& key) const;
  // number(), its probe of slots_ going on from `from` (see find()).
  std::uint32_t number_from(const Key& key, std::size_t from);
  static void put(FlatArray<Slot>& slots, Slot s);
  // Moves up to `budget` slots of old_ into slots_; frees old_ once all
  // are moved.
  void move_old(std::size_t budget);

  FlatArray<std::uint64_t> arena_;     // the records, in order of number
  FlatArray<std::uint32_t> places_;    // each record's place, by number
  FlatArray<Slot> slots_;
  // While the slots grow: the slots before, of which [0, moved_) are in
  // slots_ as well; a pair not yet moved is found here.
  FlatArray<Slot> old_;
  std::size_t moved_ = 0;
};

}  // namespace nivorel::engine::evidence
