/*
 * Implements the copy-on-write group table. Every change goes through own, which returns the store
 * in place only when this table holds it alone, and otherwise gives this table its own copy
 * through own_new. Groups sit in one vector in order of insertion, and the id map gives each
 * group's position in it. note_group makes groups of one type share one type text and raises
 * source_bound, which only ever rises.
 */
#include "core/engine/graph/group_table.hpp"

#include "core/engine/graph/messages.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace nivorel::engine::graph {

CompetingGroupTable::Store& CompetingGroupTable::own() {
  // A use count of 1 means no other table sees changes made in place; a null store goes to
  // own_new, which makes an empty store.
  if (store_ && store_.use_count() == 1) [[likely]] {
    // Pairs with the release of the last other owner's reference.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *store_;
  }
  return own_new();
}

CompetingGroupTable::Store& CompetingGroupTable::own_new() {
  // Other tables keep the old store untouched.
  store_ = store_ ? std::make_shared<Store>(*store_) : std::make_shared<Store>();
  return *store_;
}

const CompetingEdgeGroup* CompetingGroupTable::find(CompetingGroupId id) const {
  if (!store_) return nullptr;
  const std::uint32_t* pos = store_->position.find(id.value);
  return pos ? &store_->groups[*pos] : nullptr;
}

CompetingEdgeGroup* CompetingGroupTable::find(CompetingGroupId id) {
  if (!store_) return nullptr;
  // The store is owned before the lookup because the caller may change the returned group, and
  // tables that share the old store must not see that change.
  Store& s = own();
  const std::uint32_t* pos = s.position.find(id.value);
  return pos ? &s.groups[*pos] : nullptr;
}

void CompetingGroupTable::reserve(std::size_t n) {
  Store& s = own();
  s.groups.reserve(n);
  s.position.reserve_dense(n);
}

void CompetingGroupTable::note_group(Store& s, SharedStr& type, NodeId source) {
  // The text of the type last stored is the table's own: a group of the
  // same text object needs no lookup (builders pass one per type).
  if (type && type != s.last_type) {
    // When the map already holds this text, the caller's type is swapped for the map's own text; a
    // null type skips this and leaves last_type unchanged.
    auto [it, fresh] = s.types.try_emplace(std::string_view(*type), type);
    if (!fresh) type = it->second;
    s.last_type = type;
  }
  s.source_bound = std::max(s.source_bound, std::uint64_t{source.value} + 1);
}

errors::ExecResult<void> CompetingGroupTable::emplace(CompetingGroupId id, NodeId source_node,
                                                      const SharedStr& edge_type,
                                                      std::span<const NodeId> categories,
                                                      const std::span<const double>& concentrations) {
  Store& s = own();
  // DirichletPosterior::make's checks, then CompetingEdgeGroup::make's.
  NIVOREL_TRY(DirichletPosterior::check(concentrations));
  if (categories.size() != concentrations.size()) {
    return errors::fail(errors::Internal, msg::kCategoryCountMismatch);
  }
  // A known id goes through insert_or_assign so the group keeps its position: re-emplacing a group
  // stored at position 3 overwrites position 3.
  if (s.position.find(id.value)) {
    insert_or_assign(CompetingEdgeGroup(CompetingEdgeGroup::TableKey{}, id, source_node, edge_type,
                                        categories, concentrations));
    return {};
  }
  SharedStr type = edge_type;
  note_group(s, type, source_node);
  // The new position is the vector's size before the append, so the sixth group gets position 5.
  s.position.set(id.value, static_cast<std::uint32_t>(s.groups.size()));
  s.groups.emplace_back(CompetingEdgeGroup::TableKey{}, id, source_node, std::move(type), categories,
                        concentrations);
  return {};
}

CompetingEdgeGroup& CompetingGroupTable::insert_or_assign(CompetingEdgeGroup group) {
  Store& s = own();
  note_group(s, group.edge_type, group.source_node);
  if (const std::uint32_t* pos = s.position.find(group.id.value)) {
    CompetingEdgeGroup& existing = s.groups[*pos];
    existing = std::move(group);
    return existing;
  }
  s.position.set(group.id.value, static_cast<std::uint32_t>(s.groups.size()));
  s.groups.push_back(std::move(group));
  return s.groups.back();
}

}  // namespace nivorel::engine::graph
