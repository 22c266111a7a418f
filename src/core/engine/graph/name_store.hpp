// The instance names of a base's nodes, by node id, their texts packed into
// one buffer. Calls only the id map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/graph/id_map.hpp"
#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::graph {

// Instance names by node id; texts packed into one buffer.
class NameStore {
 public:
  std::optional<std::string_view> find(NodeId id) const;
  void set(NodeId id, std::string_view name);
  // Room for names of the ids below `count`, of `bytes` in all.
  void reserve(std::size_t count, std::size_t bytes) {
    slots_.reserve_dense(count);
    text_.reserve(text_.size() + bytes);
  }
  std::size_t size() const { return slots_.size(); }
  // Whether some name belongs to a node id of `bound` or more.
  bool any_id_at_least(NodeId bound) const { return slots_.any_id_at_least(bound.value); }
  template <class F>
  void for_each(F&& f) const {  // f(NodeId, std::string_view)
    slots_.for_each([&](std::uint32_t id, const Slot& s) {
      f(NodeId(id), std::string_view(text_).substr(s.offset, s.length));
    });
  }

 private:
  struct Slot {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  IdMap<Slot> slots_;
  std::string text_;
};

}  // namespace nivorel::engine::graph
