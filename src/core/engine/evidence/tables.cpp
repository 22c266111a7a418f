// The lookup tables of a build: names, nodes, edges and groups.
#include "core/engine/evidence/build_state.hpp"

#include <cstring>

namespace nivorel::engine::evidence::detail {

namespace {

// a == b. Type names are short: comparing them byte by byte here costs less
// than the library call that string_view's == makes for every candidate.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

std::uint32_t NameTable::find(std::string_view name) const {
  if (names_.size() <= kScanLimit) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
      if (same_name(names_[i], name)) return i;
    }
    return kNone;
  }
  auto it = map_.find(name);
  return it == map_.end() ? kNone : it->second;
}

std::uint32_t NameTable::add(std::string_view name) {
  if (const std::uint32_t known = find(name); known != kNone) return known;
  const auto fresh = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  if (names_.size() == kScanLimit + 1) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) map_.emplace(names_[i], i);
  } else if (names_.size() > kScanLimit) {
    map_.emplace(name, fresh);
  }
  return fresh;
}

std::uint32_t NodeIndex::insert(const Key& key, std::string_view label) {
  const auto fresh = static_cast<std::uint32_t>(entries_.size());
  const std::uint32_t number = table_.find_or_insert(
      key.hash,
      [&](std::uint32_t n) {
        const Entry& e = entries_[n];
        return e.type == key.type && e.length == label.size() && label_of(n) == label;
      },
      fresh);
  if (number == fresh) {
    Entry e{{}, static_cast<std::uint32_t>(label.size()), key.type};
    if (label.size() <= kInline) {
      std::memcpy(e.bytes, label.data(), label.size());
    } else {
      const std::uint64_t offset = labels_.size();
      std::memcpy(e.bytes, &offset, sizeof offset);
      labels_.append(label);
    }
    entries_.push_back(e);
  }
  return number;
}

std::uint64_t NodeIndex::label_prefix(std::uint32_t number) const {
  const std::string_view label = label_of(number);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < kInline; ++i) {
    const auto byte = i < label.size() ? static_cast<unsigned char>(label[i]) : 0u;
    prefix = prefix << 8 | byte;
  }
  return prefix;
}

std::uint32_t EdgeIndex::find(const graph::BeliefGraph& g, graph::NodeId src, graph::NodeId dst,
                              graph::Sym type, std::size_t* free_slot) {
  // Edges of this build are stored straight in the base (put_new_edge),
  // with ids equal to their positions: the keys are read from the stored
  // records, without building a view of each.
  const graph::BeliefGraphInner& base = g.base();
  table_.reserve_one();
  return table_.find(
      hash(src, dst),
      [&](std::uint32_t n) {
        const graph::StoredEdge& e = base.stored_edge_at(n);
        return e.src == src && e.dst == dst && e.type() == type;
      },
      free_slot);
}

std::pair<std::uint32_t, bool> GroupIndex::insert(GroupKey key) {
  const auto fresh = static_cast<std::uint32_t>(keys_.size());
  const std::uint32_t number = table_.find_or_insert(
      hash(key), [&](std::uint32_t n) { return keys_[n] == key; }, fresh);
  if (number != fresh) return {number, false};
  keys_.push_back(key);
  return {fresh, true};
}

}  // namespace nivorel::engine::evidence::detail
