// The bindings of a partial match during a join: variable names copied into
// the join's arena, ids in small vectors (4 node and 2 edge entries inline).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::arena_allocator {

using graph::EdgeId;
using graph::NodeId;

// The partial match of the join (join.hpp), handed to the matching's sink.
class ArenaMatchBindings {
 public:
  using NodeEntry = rule_exec::NodeBinding;
  using EdgeEntry = rule_exec::EdgeBinding;

  // Empty bindings that hold `nodes` node and `edges` edge entries without
  // growing.
  static ArenaMatchBindings with_capacity(Arena& arena, std::size_t nodes, std::size_t edges);

  // Binds a name: a present name gets the new id; a new name is copied into
  // the arena and appended. Returns the entry's position.
  std::size_t bind_node(std::string_view name, NodeId id);
  std::size_t bind_edge(std::string_view name, EdgeId id);
  // The id of a bound name.
  std::optional<NodeId> node(std::string_view name) const;
  std::optional<EdgeId> edge(std::string_view name) const;

  // Rebinding by position, for a join that knows where each variable lives.
  void set_node_at(std::size_t pos, NodeId id) { nodes_[pos].id = id; }
  void set_edge_at(std::size_t pos, EdgeId id) { edges_[pos].id = id; }

  std::span<const NodeEntry> nodes() const { return {nodes_.data(), nodes_.size()}; }
  std::span<const EdgeEntry> edges() const { return {edges_.data(), edges_.size()}; }
  bool nodes_inline() const { return nodes_.is_inline(); }
  Arena& arena() const { return *arena_; }

 private:
  explicit ArenaMatchBindings(Arena& arena) : arena_(&arena) {}

  util::SmallVector<NodeEntry, 4> nodes_;
  util::SmallVector<EdgeEntry, 2> edges_;
  Arena* arena_;
};

}  // namespace nivorel::engine::arena_allocator
