// The competing groups of a graph base, by id, in order of insertion.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/id_map.hpp"
#include "core/engine/graph/posteriors.hpp"

namespace nivorel::engine::graph {

class CompetingGroupTable {
 public:
  const CompetingEdgeGroup* find(CompetingGroupId id) const;
  // Callers change concentrations through this; a group's id and source
  // must stay.
  CompetingEdgeGroup* find(CompetingGroupId id);
  bool contains(CompetingGroupId id) const { return find(id) != nullptr; }

  // Stores the group under its own id, replacing a group with that id.
  CompetingEdgeGroup& insert_or_assign(CompetingEdgeGroup group);

  void reserve(std::size_t n) { groups_.reserve(n); }
  std::size_t size() const { return groups_.size(); }
  // Greater than the source node id of every group here (of every group
  // ever stored: a replaced group may leave it higher than needed).
  std::uint64_t source_bound() const { return source_bound_; }
  bool empty() const { return groups_.empty(); }
  // Iteration is in order of first insertion, stable for one graph.
  auto begin() const { return groups_.cbegin(); }
  auto end() const { return groups_.cend(); }

 private:
  std::vector<CompetingEdgeGroup> groups_;
  IdMap<std::uint32_t> position_;
  // One shared text per edge type, so groups of a type share it.
  std::unordered_map<std::string_view, SharedStr> types_;
  std::uint64_t source_bound_ = 0;
};

}  // namespace nivorel::engine::graph
