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

std::uint32_t RuntimeObservations::text_number(std::string_view text, unsigned slot) {
  const std::uint32_t last = last_text_[slot];
  if (last != kNoText && *texts_[last] == text) return last;
  std::uint32_t number = 0;
  if (const auto it = text_map_.find(text); it != text_map_.end()) {
    number = it->second;
  } else {
    if (texts_.size() >= kMaxTexts) throw std::bad_alloc();
    if (texts_.size() == texts_.capacity()) texts_.reserve(std::max<std::size_t>(8, 2 * texts_.size()));
    number = static_cast<std::uint32_t>(texts_.size());
    const auto added = text_map_.emplace(std::string(text), number).first;
    texts_.push_back(&added->first);  // within the capacity reserved above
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

void RuntimeObservations::reserve(std::size_t nodes, std::size_t label_bytes) {
  if (nodes_.size() + nodes > kMaxNodes) throw std::bad_alloc();
  if (records_.size() == records_.capacity()) {
    records_.reserve(std::max<std::size_t>(64, 2 * records_.capacity()));
  }
  if (nodes_.size() + nodes > nodes_.capacity()) {
    nodes_.reserve(std::max<std::size_t>(64, 2 * nodes_.capacity()));
  }
  if (labels_.size() + label_bytes > labels_.capacity()) {
    labels_.reserve(std::max(labels_.size() + label_bytes, 2 * labels_.capacity()));
  }
  node_table_.reserve(nodes_.size() + nodes);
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
    labels_.append(key.label);  // within the capacity reserve() made
  }
  nodes_.push_back(n);  // within the capacity reserve() made
  node_table_.fill(free_slot, key.hash, fresh);
  return fresh;
}

void RuntimeObservations::add_edge(std::string_view src_type, std::string_view src_label,
                                   std::string_view edge_type, std::string_view dst_type,
                                   std::string_view dst_label, ast::EvidenceMode mode) {
  // A text added for an observation that then fails to fit stays unused:
  // only records and the nodes they name reach a build.
  const Key src = key(text_number(src_type, 0), src_label);
  const std::uint32_t type = text_number(edge_type, 1);
  const Key dst = key(text_number(dst_type, 2), dst_label);
  reserve(2, src_label.size() + dst_label.size());
  // Both slots are fetched before either lookup, so their cache misses
  // overlap.
  node_table_.prefetch(src.hash);
  node_table_.prefetch(dst.hash);
  const std::uint32_t s = node_number(src);
  const std::uint32_t d = node_number(dst);
  records_.push_back(Record{s, type << 3 | static_cast<std::uint32_t>(mode), d});
}

void RuntimeObservations::add_attribute(std::string_view node_type, std::string_view label,
                                        std::string_view attr, double value) {
  const Key node = key(text_number(node_type, 0), label);
  const std::uint32_t name = text_number(attr, 3);
  reserve(1, label.size());
  const std::uint32_t n = node_number(node);
  records_.push_back(
      Record{n, name << 3 | Record::kAttributeCode, std::bit_cast<std::uint64_t>(value)});
}

void RuntimeObservations::clear() noexcept {
  records_.clear();
  nodes_.clear();
  labels_.clear();
  node_table_.clear();
}

}  // namespace nivorel::engine::evidence
