// A graph's outgoing edges listed by (source node, edge type), for tests:
// the map the degree metrics are held to (avg_degree counts, for each node
// of a label, the edges listed under it and the type).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/engine/graph/belief_graph.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::graph::testing {

// Key of the outgoing adjacency map: source node and edge type.
struct AdjacencyKey {
  NodeId src;
  SharedStr edge_type;
  bool operator==(const AdjacencyKey& o) const { return src == o.src && *edge_type == *o.edge_type; }
};
struct AdjacencyKeyHash {
  std::size_t operator()(const AdjacencyKey& k) const noexcept {
    return IdHash::mix(k.src.value) ^ std::hash<std::string_view>{}(*k.edge_type);
  }
};
using EdgeIdList = util::SmallVector<EdgeId, 8>;
using AdjacencyMap = std::unordered_map<AdjacencyKey, EdgeIdList, AdjacencyKeyHash>;

// Every stored edge under its stored source and type, and every pending
// insertion whose id the base lacks under the inserted source and type,
// once per insertion; each list in ascending id order.
AdjacencyMap adjacency_outgoing_by_type(const BeliefGraph& graph);

}  // namespace nivorel::engine::graph::testing
