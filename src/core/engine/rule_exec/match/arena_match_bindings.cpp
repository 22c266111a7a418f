/*
 * Stores bindings as name/id entries searched linearly. Binding a name that is already present
 * overwrites its id in place and keeps its position. A new name is copied into the arena, so the
 * entry does not depend on the caller's string, and is then appended.
 */
#include "core/engine/rule_exec/match/arena_match_bindings.hpp"

namespace nivorel::engine::arena_allocator {
namespace {

template <class Vec, class Id>
std::size_t bind(Vec& v, Arena& arena, std::string_view name, Id id) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].name == name) {
      v[i].id = id;
      return i;
    }
  }
  // The scan above runs first, so a name never gets two entries, and the returned position stays
  // valid for set_node_at and set_edge_at.
  v.push_back({arena.copy_text(name), id});
  return v.size() - 1;
}

template <class Vec>
auto find(const Vec& v, std::string_view name) -> std::optional<decltype(v[0].id)> {
  for (const auto& e : v) {
    if (e.name == name) return e.id;
  }
  return std::nullopt;
}

}  // namespace

ArenaMatchBindings ArenaMatchBindings::with_capacity(Arena& arena, std::size_t nodes,
                                                     std::size_t edges) {
  ArenaMatchBindings b(arena);
  b.nodes_.reserve(nodes);
  b.edges_.reserve(edges);
  return b;
}

std::size_t ArenaMatchBindings::bind_node(std::string_view name, NodeId id) {
  return bind(nodes_, *arena_, name, id);
}

std::size_t ArenaMatchBindings::bind_edge(std::string_view name, EdgeId id) {
  return bind(edges_, *arena_, name, id);
}

std::optional<NodeId> ArenaMatchBindings::node(std::string_view name) const {
  return find(nodes_, name);
}

std::optional<EdgeId> ArenaMatchBindings::edge(std::string_view name) const {
  return find(edges_, name);
}

}  // namespace nivorel::engine::arena_allocator
