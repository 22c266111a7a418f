#include "core/engine/graph/group_table.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace nivorel::engine::graph {

const CompetingEdgeGroup* CompetingGroupTable::find(CompetingGroupId id) const {
  const std::uint32_t* pos = position_.find(id.value);
  return pos ? &groups_[*pos] : nullptr;
}

CompetingEdgeGroup* CompetingGroupTable::find(CompetingGroupId id) {
  const std::uint32_t* pos = position_.find(id.value);
  return pos ? &groups_[*pos] : nullptr;
}

CompetingEdgeGroup& CompetingGroupTable::insert_or_assign(CompetingEdgeGroup group) {
  if (group.edge_type) {
    auto [it, fresh] = types_.try_emplace(std::string_view(*group.edge_type), group.edge_type);
    if (!fresh) group.edge_type = it->second;
  }
  source_bound_ = std::max(source_bound_, std::uint64_t{group.source_node.value} + 1);
  if (CompetingEdgeGroup* existing = find(group.id)) {
    *existing = std::move(group);
    return *existing;
  }
  position_.set(group.id.value, static_cast<std::uint32_t>(groups_.size()));
  groups_.push_back(std::move(group));
  return groups_.back();
}


}  // namespace nivorel::engine::graph
