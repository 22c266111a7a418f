// The competing groups of a graph base, by id, in order of insertion.
// Copies share one store until either changes (copy on write), so copying a
// base does not copy its groups one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
  // must stay. The pointer is valid until the table is next copied or
  // changed.
  CompetingEdgeGroup* find(CompetingGroupId id);
  bool contains(CompetingGroupId id) const { return find(id) != nullptr; }

  // Stores the group under its own id, replacing a group with that id.
  CompetingEdgeGroup& insert_or_assign(CompetingEdgeGroup group);
  // Stores what insert_or_assign(CompetingEdgeGroup::make(id, source_node,
  // edge_type, categories, DirichletPosterior::make(concentrations)))
  // stores, failing as those makes fail (in that order), for a builder
  // making many groups: the group is made where it is kept, where the
  // general road moves it and its posterior through results and
  // parameters. The concentrations are taken by reference: by value they
  // are the seventh argument, passed on the stack, a copy stored in parts
  // and read back whole (a store-forwarding stall per group).
  errors::ExecResult<void> emplace(CompetingGroupId id, NodeId source_node,
                                   const SharedStr& edge_type, std::span<const NodeId> categories,
                                   const std::span<const double>& concentrations);

  void reserve(std::size_t n);
  std::size_t size() const { return store_ ? store_->groups.size() : 0; }
  // Greater than the source node id of every group here (of every group
  // ever stored: a replaced group may leave it higher than needed).
  std::uint64_t source_bound() const { return store_ ? store_->source_bound : 0; }
  bool empty() const { return size() == 0; }
  // Iteration is in order of first insertion, stable for one graph.
  auto begin() const { return groups().begin(); }
  auto end() const { return groups().end(); }

 private:
  struct Store {
    std::vector<CompetingEdgeGroup> groups;
    IdMap<std::uint32_t> position;
    // One shared text per edge type, so groups of a type share it.
    std::unordered_map<std::string_view, SharedStr> types;
    // The entry of `types` stored last (null before the first).
    SharedStr last_type;
    std::uint64_t source_bound = 0;
  };

  std::span<const CompetingEdgeGroup> groups() const {
    if (!store_) return {};
    return {store_->groups.data(), store_->groups.size()};
  }
  // The store, made this table's own first.
  Store& own();
  // The table's own text of `type` (the group's own when first seen), the
  // source bound raised to `source`.
  static void note_group(Store& s, SharedStr& type, NodeId source);
  // A store of this table's own: a copy of the shared one, or a new one.
  [[gnu::noinline]] Store& own_new();

  // Never changed while another table shares it.
  std::shared_ptr<Store> store_;
};

}  // namespace nivorel::engine::graph
