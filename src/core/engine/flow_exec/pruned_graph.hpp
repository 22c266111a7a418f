// Splitting a graph's edges by type, and rebuilding a graph with only some
// of its edges: the two halves of the prune_edges step.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::flow_exec {

struct ClassifiedEdges {
  std::vector<graph::EdgeId> keep;        // edges of every other type
  std::vector<graph::EdgeId> candidates;  // edges of the named type
};
// Splits the graph's edges by type: base edges in base order, then the
// edge insertions of the pending log (an insertion of an id seen before
// moves it to the end of the list its type picks).
[[nodiscard]] ClassifiedEdges classify_edges(const graph::BeliefGraph& graph,
                                             std::string_view edge_type);

// A new graph of every node of `graph` and exactly the edges of `keep`
// (ascending ids).
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> rebuild_pruned_graph(
    const graph::BeliefGraph& graph, std::span<const graph::EdgeId> keep);

}  // namespace nivorel::engine::flow_exec
