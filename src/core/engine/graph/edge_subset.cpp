// A graph's nodes with a subset of its edges: a new graph (rebuild_with_edges)
// or the graph itself reduced (keep_only_edges), for pruning.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph {
namespace {

// The ids of the kept nodes: a bitmap over the id range when ids are dense
// (the usual case: ids handed out by count), else a sorted list.
class NodeSet {
 public:
  explicit NodeSet(std::span<const NodeView> nodes) {
    std::uint32_t max_id = 0;
    for (const NodeView& n : nodes) max_id = std::max(max_id, n.id().value);
    if (std::uint64_t{max_id} <= 4 * std::uint64_t{nodes.size()} + 1024) {
      bits_.assign(std::size_t{max_id} / 64 + 1, 0);
      for (const NodeView& n : nodes) {
        std::uint32_t v = n.id().value;
        bits_[v / 64] |= std::uint64_t{1} << (v % 64);
      }
      return;
    }
    sorted_.reserve(nodes.size());
    for (const NodeView& n : nodes) sorted_.push_back(n.id().value);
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
//
// When the nodes are views of all of the source base's nodes in base order
// (what pruning passes), the new base starts as a copy of the source's node
// records and texts: symbols stay the same, so edges are copied without
// translation, and names and groups are copied whole when every one belongs
// to a base node.
errors::ExecResult<BeliefGraph> BeliefGraph::rebuild_with_edges(const BeliefGraph& source,
                                                                std::span<const NodeView> nodes,
                                                                std::span<const EdgeId> keep) {
  const BeliefGraphInner& src = *source.inner_;
  bool whole = nodes.size() == src.node_count();
  for (std::size_t i = 0; whole && i < nodes.size(); ++i) {
    whole = nodes[i].base_ == &src && nodes[i].pos_ == i;
  }
  BeliefGraph out;
  BeliefGraphInner& dst = out.owned_base();
  std::vector<Sym> syms;  // source symbol -> new symbol (not whole)
  std::optional<NodeSet> node_set;
  if (whole) {
    NIVOREL_ROAD("rebuild.whole");
    dst.strings_ = src.strings_;
    dst.nodes_ = src.nodes_;
    dst.node_labels_ = src.node_labels_;
    dst.attr_names_ = src.attr_names_;
    dst.attr_beliefs_ = src.attr_beliefs_;
    dst.attr_stride_ = src.attr_stride_;
    dst.stride_names_ = src.stride_names_;
    dst.node_index_ = src.node_index_;
  } else {
    NIVOREL_ROAD("rebuild.node-by-node");
    node_set.emplace(nodes);
    dst.nodes_.reserve(nodes.size());
    for (const NodeView& n : nodes) dst.put_node_from(n, syms);
  }
  auto kept = [&](NodeId n) { return whole ? src.has_node(n) : node_set->contains(n); };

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
    if (pos == PositionIndex::kNone) {
      return errors::fail(errors::Internal, msg::kMissingEdgeDuringRebuild);
    }
    if (whole) {
      dst.place_edge(src.edges_[pos]);
    } else {
      dst.put_edge_from(src, pos, syms);
    }
  }

  dst.copy_correlations_from(src, kept);
  dst.copy_names_and_groups_from(src, kept);
  if (src.edge_weight_count() > 0) {
    dst.weights_.reserve_sparse(std::min(src.edge_weight_count(), keep.size()));
    for (EdgeId id : keep) {
      if (const GaussianPosterior* w = src.edge_weight(id)) dst.set_edge_weight(id, *w);
    }
  }
  return out;
}

errors::ExecResult<void> BeliefGraph::keep_only_edges(std::span<const EdgeId> keep) {
  BeliefGraphInner& base = owned_base();
  base.index_new_edges();
  // Every id is checked before the base changes.
  std::vector<std::uint32_t> positions;
  positions.reserve(keep.size());
  bool in_order = true;
  for (EdgeId id : keep) {
    const std::uint32_t pos = base.edge_index_.find(id.value);
    if (pos == PositionIndex::kNone) {
      return errors::fail(errors::Internal, msg::kMissingEdgeDuringRebuild);
    }
    in_order = in_order && (positions.empty() || pos > positions.back());
    positions.push_back(pos);
  }
  // When the kept edges keep their order and no edge of a type the
  // first-edge index covers goes, every entry of that index still names
  // the same edge, at its new position.
  bool first_edges_stay = in_order;
  if (in_order) {
    std::size_t next = 0;
    for (std::uint32_t pos = 0; pos < base.edges_.size() && first_edges_stay; ++pos) {
      if (next < positions.size() && positions[next] == pos) {
        ++next;
        continue;
      }
      const Sym type = base.edges_[pos].type();
      first_edges_stay = type >= base.type_indexed_.size() || !base.type_indexed_[type];
    }
  }
  if (first_edges_stay) {
    NIVOREL_ROAD("first-edge.moved");
    std::vector<std::uint32_t> new_position(base.edges_.size(), FirstEdgeIndex::kNone);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      new_position[positions[i]] = static_cast<std::uint32_t>(i);
    }
    base.first_edge_.move_positions([&](std::uint32_t pos) { return new_position[pos]; });
  }
  if (in_order) {
    NIVOREL_ROAD("keep-edges.in-order");
    // Each record moves to a position at or before its own.
    for (std::size_t i = 0; i < positions.size(); ++i) base.edges_[i] = base.edges_[positions[i]];
    base.edges_.erase(base.edges_.begin() + static_cast<std::ptrdiff_t>(positions.size()), base.edges_.end());
    // A graph that lost most of its edges gives the room back.
    if (2 * base.edges_.size() < base.edges_.capacity()) base.edges_.shrink_to_fit();
  } else {
    NIVOREL_ROAD("keep-edges.reordered");
    std::vector<StoredEdge> kept;
    kept.reserve(positions.size());
    for (std::uint32_t pos : positions) kept.push_back(base.edges_[pos]);
    base.edges_ = std::move(kept);
  }
  // The indexes as placing the kept edges one by one into a new base makes
  // them (ids are distinct).
  base.edge_index_.assign(base.edges_.size(), [&](std::size_t i) { return base.edges_[i].id.value; });
  if (!first_edges_stay) {
    NIVOREL_ROAD("first-edge.rebuilt");
    base.rebuild_first_edge_index();
  }
  drop_off_node_entries(base);
  keep_weights_of_edges(base, base);
  return {};
}

void BeliefGraph::drop_off_node_entries(BeliefGraphInner& base) {
  // A new base takes correlations, names and groups of its nodes only: any
  // kept here for an id that is not a node goes, as it would there.
  auto is_node = [&](NodeId n) { return base.has_node(n); };
  if (!base.correlations_.empty()) {
    std::erase_if(base.correlations_, [&](const auto& entry) {
      return !is_node(NodeId(static_cast<std::uint32_t>(entry.first >> 32)));
    });
  }
  if (!base.names_on_nodes() || !base.groups_on_nodes()) {
    BeliefGraphInner others;
    others.copy_names_and_groups_from(base, is_node);
    base.names_ = std::move(others.names_);
    base.groups_ = std::move(others.groups_);
  }
}

void BeliefGraph::keep_weights_of_edges(const BeliefGraphInner& from, BeliefGraphInner& to) {
  if (from.edge_weight_count() == 0) {
    if (&from != &to) to.weights_ = IdMap<GaussianPosterior>{};
    return;
  }
  IdMap<GaussianPosterior> weights;
  weights.reserve_sparse(std::min(from.edge_weight_count(), to.edges_.size()));
  for (const StoredEdge& e : to.edges_) {
    if (const GaussianPosterior* w = from.edge_weight(e.id)) weights.set(e.id.value, *w);
  }
  to.weights_ = std::move(weights);
}

bool BeliefGraphInner::names_on_nodes() const {
  if (names_.size() == 0) return true;
  if (node_index_.is_identity()) {
    return !names_.any_id_at_least(NodeId(static_cast<std::uint32_t>(nodes_.size())));
  }
  bool all = true;
  names_.for_each([&](NodeId id, std::string_view) { all = all && has_node(id); });
  return all;
}

bool BeliefGraphInner::groups_on_nodes() const {
  if (node_index_.is_identity() && groups_.source_bound() <= nodes_.size()) return true;
  return std::ranges::all_of(groups_, [&](const CompetingEdgeGroup& g) { return has_node(g.source_node); });
}

std::vector<NodeView> BeliefGraph::base_nodes() const {
  std::vector<NodeView> out;
  out.reserve(inner_->node_count());
  for (std::size_t i = 0; i < inner_->node_count(); ++i) out.push_back(inner_->node_at(i));
  return out;
}

}  // namespace nivorel::engine::graph
