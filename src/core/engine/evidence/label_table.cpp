#include "core/engine/evidence/label_table.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "core/engine/evidence/label_hash.hpp"

namespace nivorel::engine::evidence {

void LabelTable::key(std::uint32_t type, std::string_view label, Key& out) {
  out.type = type;
  out.hash = detail::label_hash(type, label, detail::load_word(label, 0));
  out.label = label;
}

bool LabelTable::same(const Head& h, const Key& key) const {
  return h.type == key.type && h.length == key.label.size() &&
         detail::same_text(label(h), key.label);
}

std::uint32_t LabelTable::find(const FlatArray<Slot>& slots, const Key& key, std::size_t from,
                               std::size_t* free_slot) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = from;; i = (i + 1) & mask) {
    const Slot s = slots[i];
    if (s.place == 0) {
      *free_slot = i;
      return kNone;
    }
    if (s.tag == tag) {
      const Head& h = record(s.place - 1);
      if (same(h, key)) return h.number;
    }
  }
}

std::size_t LabelTable::candidate(const Key& key) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (s.place == 0 || s.tag == tag) return i;
  }
}

std::uint32_t LabelTable::number(const Key& key) {
  return number_from(key, static_cast<std::uint32_t>(key.hash) & (slots_.size() - 1));
}

std::uint32_t LabelTable::number_from(const Key& key, std::size_t from) {
  std::size_t free_slot = 0;
  const std::uint32_t found = find(slots_, key, from, &free_slot);
  if (found != kNone) return found;
  if (!old_.empty()) {
    std::size_t unused = 0;
    const std::uint32_t before =
        find(old_, key, static_cast<std::uint32_t>(key.hash) & (old_.size() - 1), &unused);
    if (before != kNone) return before;
  }
  const auto fresh = static_cast<std::uint32_t>(places_.size());
  const auto place = static_cast<std::uint32_t>(arena_.size());
  const std::size_t words = record_words(key.label.size());
  // Written in place, a field at a time (see Key); the last word first, so
  // that its padding is zero.
  std::uint64_t* at = arena_.end();
  at[words - 1] = 0;
  Head& h = *reinterpret_cast<Head*>(at);
  h.number = fresh;
  h.type = key.type;
  h.length = static_cast<std::uint32_t>(key.label.size());
  std::memcpy(reinterpret_cast<char*>(at) + kHeadBytes, key.label.data(), key.label.size());
  arena_.resize_within(place + words);
  places_.push_back(place);
  slots_[free_slot] = Slot{static_cast<std::uint32_t>(key.hash), place + 1};
  return fresh;
}

void LabelTable::number_all(std::span<const Key> keys, std::uint32_t* numbers) {
  // Each slot fetched as the walk reaches its key; a stretch behind, the
  // key's probe runs to its first free slot or tag match, whose record is
  // fetched; a second stretch behind, the lookup goes on from there, in
  // order. Additions meanwhile only fill free slots, so the slots the early
  // probe passed still hold other pairs, and a slot it found free is read
  // again.
  constexpr std::size_t kSlotAhead = 24, kRecordAhead = 12;
  constexpr std::size_t kLag = kSlotAhead - kRecordAhead;
  // The early probes' slots, by key index modulo a power of two past the
  // kRecordAhead + 1 held at once.
  constexpr std::size_t kRing = 16;
  static_assert(kRecordAhead < kRing);
  std::array<std::size_t, kRing> from{};
  const std::size_t n = keys.size();
  const bool growing = !old_.empty();
  for (std::size_t k = 0; k < n + kSlotAhead; ++k) {
    if (k < n) {
      prefetch(keys[k]);
      if (growing) {
        __builtin_prefetch(&old_[static_cast<std::uint32_t>(keys[k].hash) & (old_.size() - 1)]);
      }
    }
    if (k >= kLag && k - kLag < n) {
      const Key& ahead = keys[k - kLag];
      const std::size_t at = candidate(ahead);
      from[(k - kLag) % kRing] = at;
      const Slot s = slots_[at];
      if (s.place != 0) {
        const char* first = reinterpret_cast<const char*>(arena_.data() + (s.place - 1));
        __builtin_prefetch(first);
        __builtin_prefetch(first + kHeadBytes + ahead.label.size() - 1);
      }
    }
    if (k >= kSlotAhead) {
      const std::size_t i = k - kSlotAhead;
      numbers[i] = number_from(keys[i], from[i % kRing]);
    }
  }
}

void LabelTable::put(FlatArray<Slot>& slots, Slot s) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = s.tag & mask;
  while (slots[i].place != 0) i = (i + 1) & mask;
  slots[i] = s;
}

void LabelTable::move_old(std::size_t budget) {
  const std::size_t end = std::min(old_.size(), moved_ + budget);
  for (; moved_ < end; ++moved_) {
    if (old_[moved_].place != 0) put(slots_, old_[moved_]);
  }
  if (moved_ == old_.size()) {
    old_ = FlatArray<Slot>();
    moved_ = 0;
  }
}

void LabelTable::reserve_more(std::size_t pairs, std::size_t label_bytes) {
  // Arrays first: a failure past this point leaves them larger, which
  // nothing reads.
  places_.reserve_more(pairs);
  arena_.reserve_more(pairs * record_words(0) + label_bytes / 8 + pairs);
  const std::size_t wanted = places_.size() + pairs;
  if (slots_.empty()) {
    std::size_t size = 16;
    while (wanted * kLoadDen > size * kLoadNum) size *= 2;
    slots_.assign_zeroed(size);
    return;
  }
  // The slots an earlier growth left to move go a share at a time: sixteen
  // per pair reserved move them all while the table grows by a sixteenth,
  // long before the new slots fill, so both are held only briefly.
  if (!old_.empty()) move_old(kMovesPerPair * pairs + 64);
  if (wanted * kLoadDen <= slots_.size() * kLoadNum) return;
  // A growth that finds the last one unfinished (a single reservation far
  // larger than those before) finishes it first.
  if (!old_.empty()) move_old(old_.size());
  std::size_t size = 2 * slots_.size();
  while (wanted * kLoadDen > size * kLoadNum) size *= 2;
  FlatArray<Slot> fresh;
  fresh.assign_zeroed(size);
  old_.swap(slots_);
  slots_.swap(fresh);
  moved_ = 0;
  move_old(kMovesPerPair * pairs + 64);
}

std::uint64_t LabelTable::label_prefix(std::uint32_t number) const {
  const std::string_view label = label_of(number);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = i < label.size() ? static_cast<unsigned char>(label[i]) : 0u;
    prefix = prefix << 8 | byte;
  }
  return prefix;
}

void LabelTable::clear() noexcept {
  places_.clear();
  arena_.clear();
  slots_.zero();
  old_ = FlatArray<Slot>();
  moved_ = 0;
}

}  // namespace nivorel::engine::evidence
