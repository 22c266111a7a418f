/*
 * Keeps each attribute mean and edge existence probability that a pass's actions touch, as it
 * stood before the first touch; max_change returns the largest absolute difference between those
 * kept values and the graph after the pass.
 */
#include "core/engine/rule_exec/pass_changes.hpp"

#include <cmath>

namespace nivorel::engine::rule_exec {

// A missing posterior or a failed mean reads as 0.0.
double existence_probability(const graph::BeliefGraph& graph, graph::EdgeId id) {
  auto post = graph.get_edge_posterior_with_deltas(id);
  if (!post) return 0.0;
  auto p = post->mean_probability(graph.base().competing_groups());
  return p ? *p : 0.0;
}

void PassChanges::before_attr(const graph::BeliefGraph& graph, graph::NodeId node,
                              const graph::BeliefGraph::AttrRef& attr) {
  const AttrKey key{node.value, attr.name};
  // Later touches keep the first value; an attribute with no mean is not kept, so a later call may
  // still keep it.
  if (attrs_.contains(key)) return;
  auto mean = graph.expectation(node, attr);
  if (mean) attrs_.emplace(key, Kept{attr, *mean});
}

void PassChanges::before_edge(const graph::BeliefGraph& graph, graph::EdgeId edge) {
  if (edges_.contains(edge.value)) return;
  edges_.emplace(edge.value, existence_probability(graph, edge));
}

double PassChanges::max_change(const graph::BeliefGraph& graph) const {
  double change = 0.0;  // fmax: a NaN difference is not taken
  for (const auto& [key, kept] : attrs_) {
    auto now = graph.expectation(graph::NodeId(key.node), kept.attr);
    if (now) change = std::fmax(change, std::fabs(kept.mean - *now));
  }
  for (const auto& [edge, kept] : edges_) {
    change = std::fmax(change, std::fabs(kept - existence_probability(graph, graph::EdgeId(edge))));
  }
  return change;
}

void PassChanges::clear() {
  attrs_.clear();
  edges_.clear();
}

}  // namespace nivorel::engine::rule_exec
