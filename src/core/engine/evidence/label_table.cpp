#include "core/engine/evidence/label_table.hpp"

#include <algorithm>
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

std::uint32_t LabelTable::find(const FlatArray<Slot>& slots, const Key& key,
                               std::size_t* free_slot) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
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

std::uint32_t LabelTable::likely(const Key& key) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (s.place == 0) return kNone;
    if (s.tag == tag) return s.place - 1;
  }
}

std::uint32_t LabelTable::number(const Key& key) {
  std::size_t free_slot = 0;
  const std::uint32_t found = find(slots_, key, &free_slot);
  if (found != kNone) return found;
  if (!old_.empty()) {
    std::size_t unused = 0;
    const std::uint32_t before = find(old_, key, &unused);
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
  // record its slot likely names; then, a second stretch behind, the
  // lookups themselves, in order. The hints are only fetches: a pair added
  // meanwhile is found all the same.
  constexpr std::size_t kSlotAhead = 24, kRecordAhead = 12;
  const std::size_t n = keys.size();
  const bool growing = !old_.empty();
  for (std::size_t k = 0; k < n + kSlotAhead; ++k) {
    if (k < n) {
      prefetch(keys[k]);
      if (growing) {
        __builtin_prefetch(&old_[static_cast<std::uint32_t>(keys[k].hash) & (old_.size() - 1)]);
      }
    }
    if (k >= kSlotAhead - kRecordAhead && k - (kSlotAhead - kRecordAhead) < n) {
      const Key& ahead = keys[k - (kSlotAhead - kRecordAhead)];
      const std::uint32_t at = likely(ahead);
      if (at != kNone) {
        const char* first = reinterpret_cast<const char*>(arena_.data() + at);
        __builtin_prefetch(first);
        __builtin_prefetch(first + kHeadBytes + ahead.label.size() - 1);
      }
    }
    if (k >= kSlotAhead) numbers[k - kSlotAhead] = number(keys[k - kSlotAhead]);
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
