/*
 * Copies a graph's base nodes out as NodeData records in base order, and rebuilds a graph from
 * such records. The rebuild wraps each record in a NodeView and passes those views, with the edge
 * ids to keep, to BeliefGraph::rebuild_with_edges.
 */
#include "support/graph_records.hpp"

namespace nivorel::engine::graph::testing {

std::vector<NodeData> node_list(const BeliefGraph& graph) {
  std::vector<NodeData> out;
  out.reserve(graph.base().node_count());
  for (std::size_t i = 0; i < graph.base().node_count(); ++i) out.push_back(graph.base().node_at(i).to_data());
  return out;
}

errors::ExecResult<BeliefGraph> rebuild_from_records(const BeliefGraph& source, std::span<const NodeData> nodes,
                                                     std::span<const EdgeId> keep) {
  // The views are built from the caller's records, so those records must stay alive for the whole
  // rebuild call.
  std::vector<NodeView> views;
  views.reserve(nodes.size());
  for (const NodeData& n : nodes) views.emplace_back(n);
  return BeliefGraph::rebuild_with_edges(source, views, keep);
}

}  // namespace nivorel::engine::graph::testing
