// A new graph from a graph's nodes and a subset of its edges (pruning).
#include <unordered_set>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

errors::ExecResult<BeliefGraph> BeliefGraph::rebuild_with_edges(const BeliefGraph& source,
                                                                std::span<const NodeData> nodes,
                                                                std::span<const EdgeId> keep) {
  BeliefGraph out;
  std::unordered_set<NodeId, IdHash> node_set;
  node_set.reserve(nodes.size());
  for (const NodeData& n : nodes) node_set.insert(n.id);
  for (const NodeData& n : nodes) out.insert_node(n);
  for (EdgeId id : keep) {
    auto e = source.edge(id);
    if (!e) return util::fail(messages::missing_edge_during_rebuild());
    out.insert_edge(e->to_data());
  }
  BeliefGraphInner& dst = out.owned_base();
  const BeliefGraphInner& src = *source.inner_;

  dst.copy_correlations_from(src, [&](NodeId n) { return node_set.contains(n); });
  src.node_names().for_each([&](NodeId id, std::string_view name) {
    if (node_set.contains(id)) dst.set_node_name(id, name);
  });
  for (const CompetingEdgeGroup& g : src.competing_groups()) {
    if (node_set.contains(g.source_node)) dst.groups_.insert_or_assign(g);
  }
  if (src.edge_weight_count() > 0) {
    for (EdgeId id : keep) {
      if (const GaussianPosterior* w = src.edge_weight(id)) dst.set_edge_weight(id, *w);
    }
  }
  return out;
}

}  // namespace nivorel::engine::graph
