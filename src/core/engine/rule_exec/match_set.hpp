// The matches of one rule pass, compactly: the variable names once, then one
// row of ids per match (node ids, then edge ids, in the order the names
// list them). Millions of matches cost a few words each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match_bindings.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

// Variable names of every match of a pass; they view the rule's texts.
struct MatchLayout {
  util::SmallVector<std::string_view, 4> node_names;
  util::SmallVector<std::string_view, 2> edge_names;
  std::size_t stride() const { return node_names.size() + edge_names.size(); }
};

class MatchSet {
 public:
  MatchSet() = default;
  explicit MatchSet(MatchLayout layout) : layout_(std::move(layout)) {}

  const MatchLayout& layout() const { return layout_; }
  // Every pattern binds at least one variable: rows are never empty.
  std::size_t size() const { return ids_.size() / layout_.stride(); }
  bool empty() const { return size() == 0; }

  // Appends a match: node ids then edge ids, in layout order.
  void push(std::span<const graph::NodeId> nodes, std::span<const graph::EdgeId> edges);
  std::span<const std::uint32_t> row(std::size_t i) const {
    const std::size_t w = layout_.stride();
    return {ids_.data() + i * w, w};
  }
  graph::NodeId node(std::size_t i, std::size_t slot) const { return graph::NodeId(row(i)[slot]); }
  graph::EdgeId edge(std::size_t i, std::size_t slot) const {
    return graph::EdgeId(row(i)[layout_.node_names.size() + slot]);
  }

  // Match i with the layout's names.
  MatchBindings bindings(std::size_t i) const {
    MatchBindings b;
    const auto r = row(i);
    for (std::size_t s = 0; s < layout_.node_names.size(); ++s) {
      b.node_bindings.set(layout_.node_names[s], graph::NodeId(r[s]));
    }
    const std::size_t first_edge = layout_.node_names.size();
    for (std::size_t s = 0; s < layout_.edge_names.size(); ++s) {
      b.edge_bindings.set(layout_.edge_names[s], graph::EdgeId(r[first_edge + s]));
    }
    return b;
  }

  // Orders multi-pattern matches by their edge key: the match's edge ids
  // sorted ascending, compared lexicographically. Stable: matches with equal
  // keys keep their order.
  void sort_by_edge_key();
  // Keeps the matches for which keep(i) holds, in order.
  template <class Pred>
  void retain(Pred&& keep);

 private:
  MatchLayout layout_;
  std::vector<std::uint32_t> ids_;
};

template <class Pred>
void MatchSet::retain(Pred&& keep) {
  const std::size_t w = layout_.stride();
  const std::size_t n = size();
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep(i)) continue;
    if (out != i) std::copy_n(ids_.begin() + i * w, w, ids_.begin() + out * w);
    ++out;
  }
  ids_.resize(out * w);
}

}  // namespace nivorel::engine::rule_exec
