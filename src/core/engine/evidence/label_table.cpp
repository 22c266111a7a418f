#include "core/engine/evidence/label_table.hpp"

#include <algorithm>
#include <new>

#include "core/engine/evidence/label_hash.hpp"

namespace nivorel::engine::evidence {

void LabelTable::key(std::uint32_t type, std::string_view label, Key& out) {
  const std::uint64_t head = detail::load_word(label, 0);
  out.type = type;
  out.head[0] = head;
  out.head[1] = label.size() > 8 ? detail::load_word(label, 8) : 0;
  out.hash = detail::label_hash(type, label, head);
  out.label = label;
}

bool LabelTable::same(const Node& n, const Key& key) const {
  if (n.type != key.type || n.length != key.label.size()) return false;
  if (n.length <= kInline) {
    std::uint64_t stored[2];
    std::memcpy(stored, n.bytes, kInline);
    return stored[0] == key.head[0] && stored[1] == key.head[1];
  }
  return std::memcmp(labels_.data() + offset(n), key.label.data(), n.length) == 0;
}

std::uint32_t LabelTable::find(const FlatArray<Slot>& slots, const Key& key,
                               std::size_t* free_slot) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot s = slots[i];
    if (s.number == 0) {
      *free_slot = i;
      return kNone;
    }
    if (s.tag == tag && same(nodes_[s.number - 1], key)) return s.number - 1;
  }
}

std::uint32_t LabelTable::likely(const Key& key) const {
  const auto tag = static_cast<std::uint32_t>(key.hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (s.number == 0) return kNone;
    if (s.tag == tag) return s.number - 1;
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
  const auto fresh = static_cast<std::uint32_t>(nodes_.size());
  // Written in place, a field at a time (see Key).
  Node& n = *nodes_.end();
  n.length = static_cast<std::uint32_t>(key.label.size());
  n.type = key.type;
  if (key.label.size() <= kInline) {
    std::memcpy(n.bytes, key.head, kInline);
  } else {
    const std::uint64_t at = labels_.size();
    std::memcpy(n.bytes, &at, sizeof at);
    std::memcpy(labels_.end(), key.label.data(), key.label.size());
    labels_.resize_within(labels_.size() + key.label.size());
  }
  nodes_.resize_within(fresh + 1);
  slots_[free_slot] = Slot{static_cast<std::uint32_t>(key.hash), fresh + 1};
  return fresh;
}

void LabelTable::number_all(std::span<const Key> keys, std::uint32_t* numbers) {
  // Each slot fetched as the walk reaches its key; a stretch behind, the
  // node its slot likely names; a second stretch behind, a long label's
  // text; then, a third behind, the lookups themselves, in order. The
  // hints are only fetches: a pair added meanwhile is found all the same.
  constexpr std::size_t kSlotAhead = 36, kNodeAhead = 24, kTextAhead = 12;
  const std::size_t n = keys.size();
  const bool growing = !old_.empty();
  for (std::size_t k = 0; k < n + kSlotAhead; ++k) {
    if (k < n) {
      prefetch(keys[k]);
      if (growing) {
        __builtin_prefetch(&old_[static_cast<std::uint32_t>(keys[k].hash) & (old_.size() - 1)]);
      }
    }
    if (k >= kSlotAhead - kNodeAhead && k - (kSlotAhead - kNodeAhead) < n) {
      const std::uint32_t at = likely(keys[k - (kSlotAhead - kNodeAhead)]);
      if (at != kNone) __builtin_prefetch(&nodes_[at]);
    }
    if (k >= kSlotAhead - kTextAhead && k - (kSlotAhead - kTextAhead) < n) {
      const Key& ahead = keys[k - (kSlotAhead - kTextAhead)];
      if (ahead.label.size() > kInline) {
        const std::uint32_t at = likely(ahead);
        if (at != kNone && nodes_[at].length > kInline) {
          __builtin_prefetch(labels_.data() + offset(nodes_[at]));
        }
      }
    }
    if (k >= kSlotAhead) numbers[k - kSlotAhead] = number(keys[k - kSlotAhead]);
  }
}

void LabelTable::put(FlatArray<Slot>& slots, Slot s) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = s.tag & mask;
  while (slots[i].number != 0) i = (i + 1) & mask;
  slots[i] = s;
}

void LabelTable::move_old(std::size_t budget) {
  const std::size_t end = std::min(old_.size(), moved_ + budget);
  for (; moved_ < end; ++moved_) {
    if (old_[moved_].number != 0) put(slots_, old_[moved_]);
  }
  if (moved_ == old_.size()) {
    old_ = FlatArray<Slot>();
    moved_ = 0;
  }
}

void LabelTable::reserve_more(std::size_t pairs, std::size_t long_bytes) {
  // Arrays first: a failure past this point leaves them larger, which
  // nothing reads.
  nodes_.reserve_more(pairs);
  labels_.reserve_more(long_bytes);
  const std::size_t wanted = nodes_.size() + pairs;
  if (slots_.empty()) {
    std::size_t size = 16;
    while (wanted * kLoadDen > size * kLoadNum) size *= 2;
    slots_.assign_zeroed(size);
    return;
  }
  // The slots an earlier growth left to move go a share at a time: four
  // per pair reserved moves them all long before the new slots fill.
  if (!old_.empty()) move_old(4 * pairs + 64);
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
  move_old(4 * pairs + 64);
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
  nodes_.clear();
  labels_.clear();
  slots_.zero();
  old_ = FlatArray<Slot>();
  moved_ = 0;
}

}  // namespace nivorel::engine::evidence
