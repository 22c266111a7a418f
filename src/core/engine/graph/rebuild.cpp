// A new graph from a graph's nodes and a subset of its edges (pruning).
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {
namespace {

NodeId id_of(const NodeData& n) { return n.id; }
NodeId id_of(const NodeView& n) { return n.id(); }

// The ids of the kept nodes: a bitmap over the id range when ids are dense
// (the usual case: ids handed out by count), else a sorted list.
class NodeSet {
 public:
  template <class Node>
  explicit NodeSet(std::span<const Node> nodes) {
    std::uint32_t max_id = 0;
    for (const Node& n : nodes) max_id = std::max(max_id, id_of(n).value);
    if (std::uint64_t{max_id} <= 4 * std::uint64_t{nodes.size()} + 1024) {
      bits_.assign(std::size_t{max_id} / 64 + 1, 0);
      for (const Node& n : nodes) {
        std::uint32_t v = id_of(n).value;
        bits_[v / 64] |= std::uint64_t{1} << (v % 64);
      }
      return;
    }
    sorted_.reserve(nodes.size());
    for (const Node& n : nodes) sorted_.push_back(id_of(n).value);
    std::sort(sorted_.begin(), sorted_.end());
  }

  bool contains(NodeId id) const {
    if (!bits_.empty()) {
      std::size_t word = id.value / 64;
      return word < bits_.size() && (bits_[word] >> (id.value % 64) & 1) != 0;
    }
    return std::binary_search(sorted_.begin(), sorted_.end(), id.value);
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> sorted_;
};

}  // namespace

// The new graph is fresh and unshared, so records go straight into its base:
// the same result as inserting them through the log and compacting.
template <class Node>
errors::ExecResult<BeliefGraph> BeliefGraph::rebuild(const BeliefGraph& source,
                                                     std::span<const Node> nodes,
                                                     std::span<const EdgeId> keep) {
  const BeliefGraphInner& src = *source.inner_;
  if constexpr (std::is_same_v<Node, NodeView>) {
    bool all = nodes.size() == src.node_count();
    for (std::size_t i = 0; all && i < nodes.size(); ++i) {
      all = nodes[i].base_ == &src && nodes[i].pos_ == i;
    }
    if (all) return rebuild_all_nodes(source, keep);
  }
  BeliefGraph out;
  BeliefGraphInner& dst = out.owned_base();
  std::vector<Sym> syms;  // source symbol -> new symbol

  const NodeSet node_set(nodes);
  dst.nodes_.reserve(nodes.size());
  dst.edges_.reserve(keep.size());
  if constexpr (std::is_same_v<Node, NodeView>) {
    std::size_t attrs = 0;
    for (const Node& n : nodes) attrs += n.attr_count();
    dst.attrs_.reserve(attrs);
  }
  for (const Node& n : nodes) {
    if constexpr (std::is_same_v<Node, NodeView>) {
      dst.put_node_from(n, syms);
    } else {
      dst.put_node(n, n.id);
    }
  }
  const bool pending = !source.deltas_.empty();
  for (EdgeId id : keep) {
    if (pending) {
      if (const EdgeData* edge = source.pending_edge(id)) {
        dst.put_edge(*edge, id);
        continue;
      }
    }
    std::uint32_t pos = src.edge_index_.find(id.value);
    if (pos == PositionIndex::kNone) return util::fail(messages::missing_edge_during_rebuild());
    dst.put_edge_from(src, pos, syms);
  }

  dst.copy_correlations_from(src, [&](NodeId n) { return node_set.contains(n); });
  src.node_names().for_each([&](NodeId id, std::string_view name) {
    if (node_set.contains(id)) dst.set_node_name(id, name);
  });
  dst.groups_.reserve(src.competing_groups().size());
  for (const CompetingEdgeGroup& g : src.competing_groups()) {
    if (node_set.contains(g.source_node)) dst.groups_.insert_or_assign(g);
  }
  if (src.edge_weight_count() > 0) {
    dst.weights_.reserve_sparse(std::min(src.edge_weight_count(), keep.size()));
    for (EdgeId id : keep) {
      if (const GaussianPosterior* w = src.edge_weight(id)) dst.set_edge_weight(id, *w);
    }
  }
  return out;
}

// Every base node is kept, so each per-node filter of rebuild() keeps what
// belongs to a base node, and the new base can start as a copy of the
// source's node records and texts: symbols stay the same, so edges are
// copied without translation. Names, groups and correlations are copied
// whole unless one of them belongs to an id that is not a base node.
errors::ExecResult<BeliefGraph> BeliefGraph::rebuild_all_nodes(const BeliefGraph& source,
                                                               std::span<const EdgeId> keep) {
  const BeliefGraphInner& src = *source.inner_;
  BeliefGraph out;
  BeliefGraphInner& dst = out.owned_base();
  dst.strings_ = src.strings_;
  dst.nodes_ = src.nodes_;
  dst.attrs_ = src.attrs_;
  dst.node_index_ = src.node_index_;

  dst.edges_.reserve(keep.size());
  const bool pending = !source.deltas_.empty();
  for (EdgeId id : keep) {
    if (pending) {
      if (const EdgeData* edge = source.pending_edge(id)) {
        dst.put_edge(*edge, id);
        continue;
      }
    }
    std::uint32_t pos = src.edge_index_.find(id.value);
    if (pos == PositionIndex::kNone) return util::fail(messages::missing_edge_during_rebuild());
    dst.place_edge(src.edges_[pos]);
  }

  auto kept = [&](NodeId n) { return src.has_node(n); };
  dst.correlations_ = src.correlations_;
  std::erase_if(dst.correlations_, [&](const auto& entry) {
    return !kept(NodeId(static_cast<std::uint32_t>(entry.first >> 32)));
  });
  bool all_names = true;
  src.node_names().for_each([&](NodeId id, std::string_view) { all_names = all_names && kept(id); });
  if (all_names) {
    dst.names_ = src.names_;
  } else {
    src.node_names().for_each([&](NodeId id, std::string_view name) {
      if (kept(id)) dst.set_node_name(id, name);
    });
  }
  const CompetingGroupTable& groups = src.competing_groups();
  if (std::all_of(groups.begin(), groups.end(),
                  [&](const CompetingEdgeGroup& g) { return kept(g.source_node); })) {
    dst.groups_ = groups;
  } else {
    for (const CompetingEdgeGroup& g : groups) {
      if (kept(g.source_node)) dst.groups_.insert_or_assign(g);
    }
  }
  if (src.edge_weight_count() > 0) {
    dst.weights_.reserve_sparse(std::min(src.edge_weight_count(), keep.size()));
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
