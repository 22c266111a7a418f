#include "core/engine/evidence/runtime_observations.hpp"

#include <algorithm>
#include <new>

namespace nivorel::engine::evidence {

std::uint32_t RuntimeObservations::text_number(std::string_view text) {
  if (const auto it = text_map_.find(text); it != text_map_.end()) return it->second;
  if (texts_.size() >= Record::kMaxTexts) throw std::bad_alloc();
  if (texts_.size() == texts_.capacity()) texts_.reserve(std::max<std::size_t>(8, 2 * texts_.size()));
  const auto number = static_cast<std::uint32_t>(texts_.size());
  const auto added = text_map_.emplace(std::string(text), number).first;
  texts_.push_back(added->first);  // within the capacity reserved above
  return number;
}

void RuntimeObservations::add(std::span<const Numbered> batch) {
  const std::size_t count = batch.size();
  if (count > kChunk) throw std::bad_alloc();
  // Room first, for the whole batch: a failure leaves the store as it was.
  // The records are written past the end of records_ and the keys (source,
  // then destination) to keys_, each field where it stays (see
  // LabelTable::key).
  records_.reserve_more(count);
  keys_.reserve(2 * count);
  Record* const entries = records_.end();
  LabelTable::Key* const keys = keys_.data();
  std::size_t n = 0, label_bytes = 0;
  // Labels are read here for the first time, where the caller keeps them:
  // each is fetched a few observations ahead.
  constexpr std::size_t kAhead = 6;
  const auto fetch = [](std::string_view label) {
    __builtin_prefetch(label.data());
    __builtin_prefetch(label.data() + label.size());
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      fetch(batch[i + kAhead].label);
      fetch(batch[i + kAhead].dst_label);
    }
    const Numbered& o = batch[i];
    // Nodes keep a label's length in 32 bits.
    if (o.label.size() >= LabelTable::kNone || o.dst_label.size() >= LabelTable::kNone) {
      throw std::bad_alloc();
    }
    Record& e = entries[i];
    e.tag = o.text << Record::kCodeBits | o.code;
    if (o.code != Record::kAttributeCode) {
      LabelTable::key(o.type, o.label, keys[n++]);
      LabelTable::key(o.dst_type, o.dst_label, keys[n++]);
      label_bytes += o.label.size() + o.dst_label.size();
    } else {
      LabelTable::key(o.type, o.label, keys[n++]);
      label_bytes += o.label.size();
      std::memcpy(&e.payload, &o.value, sizeof e.payload);
    }
  }
  if (nodes_.size() + n >= LabelTable::kNone) throw std::bad_alloc();
  nodes_.reserve_more(n, label_bytes);

  std::uint32_t numbers[2 * kChunk];
  nodes_.number_all(std::span<const LabelTable::Key>(keys, n), numbers);
  std::size_t r = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Record& e = entries[i];
    e.node = numbers[r++];
    if (e.is_edge()) e.payload = numbers[r++];
  }
  records_.resize_within(records_.size() + count);
}

void RuntimeObservations::add_edge(std::string_view src_type, std::string_view src_label,
                                   std::string_view edge_type, std::string_view dst_type,
                                   std::string_view dst_label, ast::EvidenceMode mode) {
  // A text added for an observation that then fails to fit stays unused:
  // only records and the nodes they name reach a build.
  Numbered o;
  o.code = edge_code(mode);
  o.type = text_number(src_type);
  o.text = text_number(edge_type);
  o.dst_type = text_number(dst_type);
  o.label = src_label;
  o.dst_label = dst_label;
  add({&o, 1});
}

void RuntimeObservations::add_attribute(std::string_view node_type, std::string_view label,
                                        std::string_view attr, double value) {
  Numbered o;
  o.code = Record::kAttributeCode;
  o.type = text_number(node_type);
  o.text = text_number(attr);
  o.label = label;
  o.value = value;
  add({&o, 1});
}

void RuntimeObservations::clear() noexcept {
  records_.clear();
  nodes_.clear();
}

}  // namespace nivorel::engine::evidence
