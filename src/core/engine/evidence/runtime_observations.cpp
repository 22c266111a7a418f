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
constexpr std::size_t kMaxNodes = ProbeTable::kNone - 1;
}  // namespace

namespace {

// a == b without a library call for the short texts a recording repeats.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  if (detail::load_word(a, 0) != detail::load_word(b, 0)) return false;
  return a.size() <= 8 || detail::load_word(a, 8) == detail::load_word(b, 8);
}

// Appends `text` to `out`, which has room for it and 8 bytes more: texts
// of up to 16 bytes are moved in words, read within their bounds.
void append_text(FlatArray<char>& out, std::string_view text) {
  char* at = out.end();
  if (text.size() <= 16) {
    const std::uint64_t first = detail::load_word(text, 0);
    std::memcpy(at, &first, 8);
    if (text.size() > 8) {
      const std::uint64_t second = detail::load_word(text, 8);
      std::memcpy(at + 8, &second, 8);
    }
  } else {
    std::memcpy(at, text.data(), text.size());
  }
  out.resize_within(out.size() + text.size());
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

RuntimeObservations::Key RuntimeObservations::key(std::uint32_t type, std::string_view label) const {
  const std::uint64_t head = detail::load_word(label, 0);
  const std::uint64_t second = label.size() > 8 ? detail::load_word(label, 8) : 0;
  return Key{type, {head, second}, detail::label_hash(type, label, head), label};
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

std::uint32_t RuntimeObservations::node_number(const Key& key) {
  const auto fresh = static_cast<std::uint32_t>(nodes_.size());
  std::size_t free_slot = 0;
  const std::uint32_t found =
      node_table_.find(key.hash, [&](std::uint32_t n) { return same(nodes_[n], key); }, &free_slot);
  if (found != ProbeTable::kNone) return found;
  Node n{{}, static_cast<std::uint32_t>(key.label.size()), key.type};
  if (key.label.size() <= kInline) {
    std::memcpy(n.bytes, key.head, kInline);
  } else {
    const std::uint64_t offset = labels_.size();
    std::memcpy(n.bytes, &offset, sizeof offset);
    labels_.append(key.label);  // within the capacity reserved
  }
  nodes_.push_back(n);  // within the capacity reserved
  node_table_.fill(free_slot, key.hash, fresh);
  return fresh;
}

void RuntimeObservations::add_pending(const Pending& p, std::string_view src_label,
                                      std::string_view dst_label) {
  if (pending_.size() == kBatch) number_pending();
  const std::size_t bytes = pending_labels_.size() + src_label.size() + dst_label.size();
  if (bytes > ProbeTable::kNone) throw std::bad_alloc();  // offsets are 32-bit
  pending_.reserve(kBatch);
  pending_labels_.reserve_more(src_label.size() + dst_label.size() + 8);
  Pending added = p;
  added.label = static_cast<std::uint32_t>(pending_labels_.size());
  added.length = static_cast<std::uint32_t>(src_label.size());
  added.dst_length = static_cast<std::uint32_t>(dst_label.size());
  append_text(pending_labels_, src_label);  // within the room reserved
  append_text(pending_labels_, dst_label);
  pending_.push_back(added);
}

void RuntimeObservations::number_pending() {
  const std::size_t count = pending_.size();
  // Every allocation first: a failure leaves the store as it was.
  std::size_t refs = 0, long_bytes = 0;
  for (const Pending& p : pending_) {
    const bool edge = (p.tag & 7u) != Record::kAttributeCode;
    refs += edge ? 2 : 1;
    if (p.length > kInline) long_bytes += p.length;
    if (edge && p.dst_length > kInline) long_bytes += p.dst_length;
  }
  if (nodes_.size() + refs > kMaxNodes) throw std::bad_alloc();
  records_.reserve_more(count);
  nodes_.reserve_more(refs);
  if (labels_.size() + long_bytes > labels_.capacity()) {
    labels_.reserve(std::max(labels_.size() + long_bytes, 2 * labels_.capacity()));
  }
  node_table_.reserve(nodes_.size() + refs);
  keys_.reserve(2 * kBatch);

  // The keys in order (source, then destination), each slot fetched as its
  // key is made; then, a chunk behind, the node its slot likely names; then,
  // a second chunk behind, the lookups themselves, in order. The hints are
  // only fetches: a node added meanwhile is found by the lookup all the
  // same.
  keys_.clear();
  for (const Pending& p : pending_) {
    keys_.push_back(key(p.type, pending_label(p, 0)));
    if ((p.tag & 7u) != Record::kAttributeCode) keys_.push_back(key(p.dst_type, pending_label(p, 1)));
  }
  constexpr std::size_t kSlotAhead = 32, kNodeAhead = 12;
  const std::size_t n = keys_.size();
  std::uint32_t numbers[2 * kBatch];
  for (std::size_t k = 0; k < n + kSlotAhead; ++k) {
    if (k < n) node_table_.prefetch(keys_[k].hash);
    if (k >= kSlotAhead - kNodeAhead && k - (kSlotAhead - kNodeAhead) < n) {
      const std::uint32_t likely = node_table_.first_tagged(keys_[k - (kSlotAhead - kNodeAhead)].hash);
      if (likely != ProbeTable::kNone) __builtin_prefetch(&nodes_[likely]);
    }
    if (k >= kSlotAhead) numbers[k - kSlotAhead] = node_number(keys_[k - kSlotAhead]);
  }
  std::size_t r = 0;
  for (const Pending& p : pending_) {
    const bool edge = (p.tag & 7u) != Record::kAttributeCode;
    records_.push_back(p.record(numbers[r], edge ? numbers[r + 1] : 0));
    r += edge ? 2 : 1;
  }
  pending_.clear();
  pending_labels_.clear();
}

void RuntimeObservations::add_edge(std::string_view src_type, std::string_view src_label,
                                   std::string_view edge_type, std::string_view dst_type,
                                   std::string_view dst_label, ast::EvidenceMode mode) {
  // A text added for an observation that then fails to fit stays unused:
  // only records and the nodes they name reach a build.
  Pending p{};
  p.type = text_number(src_type, 0);
  p.tag = text_number(edge_type, 1) << 3 | static_cast<std::uint32_t>(mode);
  p.dst_type = text_number(dst_type, 2);
  add_pending(p, src_label, dst_label);
}

void RuntimeObservations::add_attribute(std::string_view node_type, std::string_view label,
                                        std::string_view attr, double value) {
  Pending p{};
  p.type = text_number(node_type, 0);
  p.tag = text_number(attr, 3) << 3 | Record::kAttributeCode;
  p.payload = std::bit_cast<std::uint64_t>(value);
  add_pending(p, label, {});
}

void RuntimeObservations::clear() noexcept {
  records_.clear();
  pending_.clear();
  pending_labels_.clear();
  nodes_.clear();
  labels_.clear();
  node_table_.clear();
}

}  // namespace nivorel::engine::evidence
