/*
 * Holds one batch of where-clause rows: the constructor sizes every buffer for kRows rows of the
 * layout, rebuild turns a row held as level positions back into node and edge ids, and ask binds
 * one row's ids into the layout's named bindings and hands them to the memo's per-row road.
 */
#include "core/engine/rule_exec/where/where_rows.hpp"

namespace nivorel::engine::rule_exec {

WhereRows::WhereRows(const MatchLayout& layout)
    : node_count_(layout.node_names.size()),
      edge_count_(layout.edge_names.size()),
      nodes_(kRows * layout.node_names.size()),
      edges_(kRows * layout.edge_names.size()),
      answers_(kRows, 0) {
  // Names are bound once, in layout order, so ask can overwrite slot s by index; it relies on slot
  // s of these bindings matching slot s of the layout.
  for (std::string_view name : layout.node_names) bindings_.node_bindings.set(name, graph::NodeId());
  for (std::string_view name : layout.edge_names) bindings_.edge_bindings.set(name, graph::EdgeId());
}

void WhereRows::rebuild(std::size_t row) {
  const std::uint32_t* at = at_.data() + row * levels_;
  for (std::size_t s = 0; s < node_count_; ++s) nodes_[row * node_count_ + s] = joined_->node(s, at);
  for (std::size_t s = 0; s < edge_count_; ++s) edges_[row * edge_count_ + s] = joined_->edge(s, at);
}

errors::ExecResult<bool> WhereRows::ask(std::size_t row, WhereMemo& memo, WhereEvaluator& evaluator) {
  const std::span<const graph::NodeId> n = nodes(row);
  for (std::size_t s = 0; s < n.size(); ++s) bindings_.node_bindings[s].id = n[s];
  const std::span<const graph::EdgeId> e = edges(row);
  for (std::size_t s = 0; s < e.size(); ++s) bindings_.edge_bindings[s].id = e[s];
  return memo.holds(evaluator, bindings_.node_bindings, bindings_.edge_bindings);
}

}  // namespace nivorel::engine::rule_exec
