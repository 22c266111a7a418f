// A graph's nodes as records, and a graph rebuilt from records, for tests
// and benchmarks: the engine rebuilds from views of the base's nodes
// (BeliefGraph::base_nodes) and never materialises the records.
#pragma once

#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::graph::testing {

// The base's nodes as records, in base order (pending insertions not
// included).
std::vector<NodeData> node_list(const BeliefGraph& graph);

// BeliefGraph::rebuild_with_edges with the nodes given as records: each is
// handed over as a pending node's view, whose record the new graph stores
// as it is (node by node).
errors::ExecResult<BeliefGraph> rebuild_from_records(const BeliefGraph& source, std::span<const NodeData> nodes,
                                                     std::span<const EdgeId> keep);

}  // namespace nivorel::engine::graph::testing
