// A new graph from a graph's nodes and a subset of its edges (pruning).
#include <unordered_set>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {
namespace {

NodeId id_of(const NodeData& n) { return n.id; }
NodeId id_of(const NodeView& n) { return n.id(); }

}  // namespace

// The new graph is fresh and unshared, so records go straight into its base:
// the same result as inserting them through the log and compacting.
template <class Node>
errors::ExecResult<BeliefGraph> BeliefGraph::rebuild(const BeliefGraph& source,
                                                     std::span<const Node> nodes,
                                                     std::span<const EdgeId> keep) {
  BeliefGraph out;
  BeliefGraphInner& dst = out.owned_base();
  const BeliefGraphInner& src = *source.inner_;
  std::vector<Sym> syms;  // source symbol -> new symbol

  std::unordered_set<NodeId, IdHash> node_set;
  node_set.reserve(nodes.size());
  for (const Node& n : nodes) node_set.insert(id_of(n));
  for (const Node& n : nodes) {
    if constexpr (std::is_same_v<Node, NodeView>) {
      dst.put_node_from(n, syms);
    } else {
      dst.put_node(n, n.id);
    }
  }
  for (EdgeId id : keep) {
    if (const EdgeData* pending = source.pending_edge(id)) {
      dst.put_edge(*pending, id);
      continue;
    }
    std::uint32_t pos = src.edge_index_.find(id.value);
    if (pos == PositionIndex::kNone) return util::fail(messages::missing_edge_during_rebuild());
    dst.put_edge_from(src, pos, syms);
  }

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

errors::ExecResult<BeliefGraph> BeliefGraph::rebuild_with_edges(const BeliefGraph& source,
                                                                std::span<const NodeData> nodes,
                                                                std::span<const EdgeId> keep) {
  return rebuild(source, nodes, keep);
}

errors::ExecResult<BeliefGraph> BeliefGraph::rebuild_with_edges(const BeliefGraph& source,
                                                                std::span<const NodeView> nodes,
                                                                std::span<const EdgeId> keep) {
  return rebuild(source, nodes, keep);
}

std::vector<NodeView> BeliefGraph::base_nodes() const {
  std::vector<NodeView> out;
  out.reserve(inner_->node_count());
  for (std::size_t i = 0; i < inner_->node_count(); ++i) out.push_back(inner_->node_at(i));
  return out;
}

}  // namespace nivorel::engine::graph
