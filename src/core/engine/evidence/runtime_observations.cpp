#include "core/engine/evidence/runtime_observations.hpp"

#include <algorithm>
#include <bit>
#include <new>

#include "core/engine/evidence/label_hash.hpp"

namespace nivorel::engine::evidence {

namespace {
// Text numbers fill a record's tag above its 3-bit kind code; node numbers
// stay below the table's empty mark.
constexpr std::uint32_t kMaxTexts = std::uint32_t{1} << 29;
constexpr std::size_t kMaxNodes = NodeTable::kNone - 1;
}  // namespace

namespace {

// a == b without a library call for the short texts a recording repeats.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  if (detail::load_word(a, 0) != detail::load_word(b, 0)) return false;
  return a.size() <= 8 || detail::load_word(a, 8) == detail::load_word(b, 8);
}

// The log's numbers (text numbers, label lengths) in 7-bit groups, low
// first, the top bit set on all but the last: one byte for the small
// numbers a recording mostly holds.
constexpr std::size_t kMaxNumberBytes = 10;

char* put_number(char* at, std::uint64_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>(n | 0x80);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

std::uint64_t get_number(const char*& at) {
  std::uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= std::uint64_t{byte & 0x7fu} << shift;
    if (byte < 0x80) return n;
  }
}

// Appends a label and its length at `at`, which has room for it and 16
// bytes more: labels of up to 16 bytes are moved in words, read within
// their bounds.
char* put_label(char* at, std::string_view label) {
  at = put_number(at, label.size());
  if (label.size() <= 16) {
    const std::uint64_t first = detail::load_word(label, 0);
    std::memcpy(at, &first, 8);
    if (label.size() > 8) {
      const std::uint64_t second = detail::load_word(label, 8);
      std::memcpy(at + 8, &second, 8);
    }
  } else {
    std::memcpy(at, label.data(), label.size());
  }
  return at + label.size();
}

std::string_view get_label(const char*& at) {
  const std::size_t length = get_number(at);
  const std::string_view label(at, length);
  at += length;
  return label;
}

}  // namespace

std::uint32_t RuntimeObservations::text_number(std::string_view text, unsigned slot) {
  const std::uint32_t last = last_text_[slot];
  if (last != kNoText && same_text(texts_[last], text)) return last;
  std::uint32_t number = 0;
  if (const auto it = text_map_.find(text); it != text_map_.end()) {
    number = it->second;
  } else {
    if (texts_.size() >= kMaxTexts) throw std::bad_alloc();
    if (texts_.size() == texts_.capacity()) texts_.reserve(std::max<std::size_t>(8, 2 * texts_.size()));
    number = static_cast<std::uint32_t>(texts_.size());
    const auto added = text_map_.emplace(std::string(text), number).first;
    texts_.push_back(added->first);  // within the capacity reserved above
  }
  last_text_[slot] = number;
  return number;
}

void RuntimeObservations::key(std::uint32_t type, std::string_view label, Key& out) {
  const std::uint64_t head = detail::load_word(label, 0);
  out.type = type;
  out.head[0] = head;
  out.head[1] = label.size() > 8 ? detail::load_word(label, 8) : 0;
  const std::uint64_t hash = detail::label_hash(type, label, head);
  out.hash = hash;
  out.word = NodeTable::word(label, head, hash);
  out.label = label;
}

bool RuntimeObservations::same(const Node& n, const Key& key) const {
  if (n.type != key.type || n.length != key.label.size()) return false;
  if (n.length <= kInline) {
    std::uint64_t stored[2];
    std::memcpy(stored, n.bytes, kInline);
    return stored[0] == key.head[0] && stored[1] == key.head[1];
  }
  std::uint64_t offset = 0;
  std::memcpy(&offset, n.bytes, sizeof offset);
  return std::memcmp(labels_.data() + offset, key.label.data(), n.length) == 0;
}

std::uint32_t RuntimeObservations::node_number(const Key& key) const {
  const auto fresh = static_cast<std::uint32_t>(nodes_.size());
  std::size_t free_slot = 0;
  const std::uint32_t found =
      node_table_.find(key.hash, key.type, key.word,
                       [&](std::uint32_t n) { return same(nodes_[n], key); }, &free_slot);
  if (found != NodeTable::kNone) return found;
  // Written in place, a field at a time (see settle_chunk).
  Node& n = *nodes_.end();
  n.length = static_cast<std::uint32_t>(key.label.size());
  n.type = key.type;
  if (key.label.size() <= kInline) {
    std::memcpy(n.bytes, key.head, kInline);
  } else {
    const std::uint64_t offset = labels_.size();
    std::memcpy(n.bytes, &offset, sizeof offset);
    labels_.append(key.label);  // within the capacity reserved
  }
  nodes_.resize_within(fresh + 1);  // within the capacity reserved
  node_table_.fill(free_slot, key.type, key.word, fresh);
  return fresh;
}

// An entry of the log: the kind code (a mode, or Record::kAttributeCode),
// the node type's, text's and (edges) destination type's numbers, the
// label (edges: then the destination's), each after its length, and
// (attributes) the value's 8 bytes.
void RuntimeObservations::log(std::uint32_t code, const Numbered& o) {
  if (log_.size() - log_read_ >= settle_bytes_) {
    const std::lock_guard<std::mutex> lock(settle_mutex_.mutex);
    (void)settle_log([](std::size_t) { return false; });
    log_.clear();  // keeps the room, which the next entries fill
    log_read_ = 0;
  }
  const bool edge = code != Record::kAttributeCode;
  // Read by reference, field by field (see Numbered); an attribute's
  // dst_label is left empty.
  const std::string_view& label = o.label;
  const std::string_view& dst_label = o.dst_label;
  // Node entries keep a label's length in 32 bits.
  if (label.size() > NodeTable::kNone || dst_label.size() > NodeTable::kNone) throw std::bad_alloc();
  log_.reserve_more(1 + 5 * kMaxNumberBytes + label.size() + dst_label.size() + 8 + 16);
  char* at = log_.end();
  *at++ = static_cast<char>(code);
  at = put_number(at, o.type);
  at = put_number(at, o.text);
  if (edge) at = put_number(at, o.dst_type);
  at = put_label(at, label);
  if (edge) {
    at = put_label(at, dst_label);
  } else {
    std::memcpy(at, &o.value, sizeof o.value);
    at += sizeof o.value;
  }
  log_.resize_within(static_cast<std::size_t>(at - log_.data()));
  ++logged_;
  ++count_;
}

void RuntimeObservations::settle_chunk() const {
  // Room first, for a whole chunk of edges: a failure leaves the store as
  // it was. The chunk's records are written past the end of records_ and
  // its keys (source, then destination) to keys_, each field where it
  // stays: a record or key made on the side and copied in whole would be
  // read back in wider words than it was written, which the processor
  // cannot forward from its pending stores.
  records_.reserve_more(kChunk);
  nodes_.reserve_more(2 * kChunk);
  node_table_.reserve(nodes_.size() + 2 * kChunk);
  keys_.reserve(2 * kChunk);
  Record* const entries = records_.end();
  Key* const keys = keys_.data();
  const char* at = log_.data() + log_read_;
  const char* const end = log_.data() + log_.size();
  std::size_t count = 0, n = 0, long_bytes = 0;
  for (; count < kChunk && at != end; ++count) {
    const auto code = static_cast<unsigned char>(*at++);
    const auto type = static_cast<std::uint32_t>(get_number(at));
    const auto text = static_cast<std::uint32_t>(get_number(at));
    Record& e = entries[count];
    e.tag = text << 3 | code;
    if (code != Record::kAttributeCode) {
      const auto dst_type = static_cast<std::uint32_t>(get_number(at));
      const std::string_view src = get_label(at);
      const std::string_view dst = get_label(at);
      key(type, src, keys[n++]);
      key(dst_type, dst, keys[n++]);
      long_bytes += (src.size() > kInline ? src.size() : 0) + (dst.size() > kInline ? dst.size() : 0);
    } else {
      const std::string_view label = get_label(at);
      key(type, label, keys[n++]);
      long_bytes += label.size() > kInline ? label.size() : 0;
      std::memcpy(&e.payload, at, sizeof e.payload);
      at += sizeof e.payload;
    }
  }
  if (nodes_.size() + n > kMaxNodes) throw std::bad_alloc();
  if (labels_.size() + long_bytes > labels_.capacity()) {
    labels_.reserve(std::max(labels_.size() + long_bytes, 2 * labels_.capacity()));
  }

  // Each slot fetched as the walk reaches its key; then, a stretch behind,
  // the node its slot likely names, when the label is too long for the
  // slot to hold; then, a second stretch behind, the lookups themselves,
  // in order. The hints are only fetches: a node added meanwhile is found
  // by the lookup all the same.
  constexpr std::size_t kSlotAhead = 32, kNodeAhead = 12;
  std::uint32_t numbers[2 * kChunk];
  for (std::size_t k = 0; k < n + kSlotAhead; ++k) {
    if (k < n) node_table_.prefetch(keys[k].hash);
    if (k >= kSlotAhead - kNodeAhead && k - (kSlotAhead - kNodeAhead) < n) {
      const Key& ahead = keys[k - (kSlotAhead - kNodeAhead)];
      if (!NodeTable::is_short(ahead.word)) {
        const std::uint32_t likely = node_table_.first_match(ahead.hash, ahead.type, ahead.word);
        if (likely != NodeTable::kNone) __builtin_prefetch(&nodes_[likely]);
      }
    }
    if (k >= kSlotAhead) numbers[k - kSlotAhead] = node_number(keys[k - kSlotAhead]);
  }
  std::size_t r = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Record& e = entries[i];
    e.node = numbers[r++];
    if (e.is_edge()) e.payload = numbers[r++];
  }
  records_.resize_within(records_.size() + count);
  log_read_ = static_cast<std::size_t>(at - log_.data());
  logged_ -= count;
}

template <class Stop>
bool RuntimeObservations::settle_log(Stop&& stop) const {
  while (logged_ > 0) {
    if (stop(std::min(logged_, kChunk))) return false;
    settle_chunk();
  }
  return true;
}

bool RuntimeObservations::settle(run_limits::Poller& poll) const {
  const std::lock_guard<std::mutex> lock(settle_mutex_.mutex);
  if (logged_ == 0) return true;
  if (!settle_log([&poll](std::size_t work) { return poll.stop_requested(work); })) return false;
  // A settled log is most likely a finished recording: its room goes back
  // to the system.
  log_ = FlatArray<char>();
  log_read_ = 0;
  return true;
}

void RuntimeObservations::add_edge(std::string_view src_type, std::string_view src_label,
                                   std::string_view edge_type, std::string_view dst_type,
                                   std::string_view dst_label, ast::EvidenceMode mode) {
  // A text added for an observation that then fails to fit stays unused:
  // only records and the nodes they name reach a build.
  Numbered o;
  o.type = text_number(src_type, 0);
  o.text = text_number(edge_type, 1);
  o.dst_type = text_number(dst_type, 2);
  o.label = src_label;
  o.dst_label = dst_label;
  add_edge(o, mode);
}

void RuntimeObservations::add_attribute(std::string_view node_type, std::string_view label,
                                        std::string_view attr, double value) {
  Numbered o;
  o.type = text_number(node_type, 0);
  o.text = text_number(attr, 3);
  o.label = label;
  o.value = value;
  add_attribute(o);
}

void RuntimeObservations::add_edge(const Numbered& o, ast::EvidenceMode mode) {
  log(static_cast<std::uint32_t>(mode), o);
}

void RuntimeObservations::add_attribute(const Numbered& o) { log(Record::kAttributeCode, o); }

void RuntimeObservations::clear() noexcept {
  log_.clear();
  log_read_ = 0;
  logged_ = 0;
  count_ = 0;
  records_.clear();
  nodes_.clear();
  labels_.clear();
  node_table_.clear();
}

}  // namespace nivorel::engine::evidence
