// The lookup tables of a build: names, nodes, edges and groups.
#include "core/engine/evidence/build_state.hpp"

namespace nivorel::engine::evidence::detail {

std::uint32_t NameTable::find(std::string_view name) const {
  if (names_.size() <= kScanLimit) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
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

std::uint32_t NodeIndex::insert(std::string_view type_text, std::string_view label) {
  const std::uint32_t type = types_.add(type_text);
  const auto fresh = static_cast<std::uint32_t>(entries_.size());
  const std::uint32_t number = table_.find_or_insert(
      hash(label, type),
      [&](std::uint32_t n) { return entries_[n].type == type && label_of(n) == label; }, fresh);
  if (number == fresh) {
    entries_.push_back(Entry{labels_.size(), static_cast<std::uint32_t>(label.size()), type});
    labels_.append(label);
  }
  return number;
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
