/*
 * Builds, for tests, the outgoing-edge map of a graph keyed by source node and edge type. Every
 * edge stored in the base is listed first. Then each pending EdgeInsert delta whose id the base
 * doesn't hold is added under its inserted source and type. Each list is then sorted by id, so the
 * result does not depend on storage or delta order.
 */
#include "support/graph_adjacency.hpp"

#include <algorithm>

namespace nivorel::engine::graph::testing {

AdjacencyMap adjacency_outgoing_by_type(const BeliefGraph& graph) {
  const BeliefGraphInner& base = graph.base();
  AdjacencyMap out;
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const EdgeView e = base.edge_at(pos);
    out[AdjacencyKey{e.src, *e.type}].push_back(e.id);
  }
  for (const GraphDelta& d : graph.deltas()) {
    const auto* ins = d.get_if<GraphDelta::EdgeInsert>();
    // An insert whose id the base already stores was listed in the first loop; skipping it keeps
    // that edge from being listed twice.
    if (ins == nullptr || base.has_edge(ins->id)) continue;
    out[AdjacencyKey{ins->edge->src, ins->edge->edge_type}].push_back(ins->id);
  }
  for (auto& [key, ids] : out) std::sort(ids.begin(), ids.end());
  return out;
}

}  // namespace nivorel::engine::graph::testing
