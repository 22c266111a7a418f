/*
 * Keeps, during a fixpoint pass, the value each touched attribute mean or edge existence
 * probability had before its first change, then measures the pass as the largest difference
 * between those kept values and the graph's current ones. Slots by stored position hold the index
 * into the kept list plus one, so 0 means not kept. Call before_attr or before_edge before each
 * change, max_change after the pass, and clear before the next.
 */
#include "core/engine/rule_exec/actions/pass_changes.hpp"

#include <cmath>

namespace nivorel::engine::rule_exec {

double existence_probability(const graph::BeliefGraph& graph, graph::EdgeId id) {
  auto post = graph.get_edge_posterior_with_deltas(id);
  if (!post) return 0.0;
  auto p = post->mean_probability(graph.base().competing_groups());
  // The probability reads the base's competing groups; when it gives no answer, 0.0 as well.
  return p ? *p : 0.0;
}

void PassChanges::before_attr(const graph::BeliefGraph& graph, graph::NodeId node,
                              const graph::BeliefGraph::AttrRef& attr) {
  const graph::BeliefGraphInner& base = graph.base();
  const std::uint32_t pos = base.node_position(node);
  if (pos == graph::PositionIndex::kNone) return;
  // The few names a rule's actions change, told apart by their text.
  std::uint32_t k = 0;
  while (k < attr_names_.size() && attr_names_[k].name != attr.name) ++k;
  // A name not seen yet gets the next index and its own empty slot list.
  if (k == attr_names_.size()) {
    attr_names_.push_back(attr);
    attr_slots_.emplace_back();
  } else {
    attr_names_[k] = attr;  // this pass's reference to the name
  }
  std::vector<std::uint32_t>& slots = attr_slots_[k];
  // Slot lists grow to the node count on first use, new entries 0.
  if (slots.size() < base.node_count()) slots.resize(base.node_count(), 0);
  // Only the first call per node and name keeps: two nudges of b.x keep the mean from before the
  // first.
  if (slots[pos] != 0) return;
  auto mean = graph.expectation(node, attr);
  if (!mean) return;
  kept_attrs_.push_back({node, k, pos, *mean});
  // The new entry's index plus one: the first kept value gets 1, so 0 still means none.
  slots[pos] = static_cast<std::uint32_t>(kept_attrs_.size());
}

void PassChanges::before_edge(const graph::BeliefGraph& graph, graph::EdgeId edge) {
  const graph::BeliefGraphInner& base = graph.base();
  const std::uint32_t pos = base.edge_position(edge);
  if (pos == graph::PositionIndex::kNone) return;
  if (edge_slots_.size() < base.edge_count()) edge_slots_.resize(base.edge_count(), 0);
  // The same first-call rule as for attributes, by edge position.
  if (edge_slots_[pos] != 0) return;
  kept_edges_.push_back({edge, pos, existence_probability(graph, edge)});
  edge_slots_[pos] = static_cast<std::uint32_t>(kept_edges_.size());
}

double PassChanges::max_change(const graph::BeliefGraph& graph) const {
  double change = 0.0;  // fmax: a NaN difference is not taken
  for (const KeptAttr& kept : kept_attrs_) {
    auto now = graph.expectation(kept.node, attr_names_[kept.attr]);
    if (now) change = std::fmax(change, std::fabs(kept.mean - *now));
  }
  for (const KeptEdge& kept : kept_edges_) {
    change = std::fmax(change, std::fabs(kept.probability - existence_probability(graph, kept.edge)));
  }
  return change;
}

void PassChanges::clear() {
  // Only the slots of kept values are set: clearing costs what was kept.
  for (const KeptAttr& kept : kept_attrs_) attr_slots_[kept.attr][kept.pos] = 0;
  for (const KeptEdge& kept : kept_edges_) edge_slots_[kept.pos] = 0;
  kept_attrs_.clear();
  kept_edges_.clear();
}

}  // namespace nivorel::engine::rule_exec
