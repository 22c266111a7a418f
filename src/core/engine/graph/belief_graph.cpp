// The change log: appending, compaction with copy-on-write, and the reads
// that see the base through the pending changes.
#include "core/engine/graph/belief_graph.hpp"

#include <atomic>
#include <utility>

namespace nivorel::engine::graph {

// Bases are created as non-const objects and only handed out as const:
// compaction changes an unshared base in place through a const_cast, which
// is defined only for an object that was not itself created const.
BeliefGraph::BeliefGraph() : inner_(std::make_shared<BeliefGraphInner>()) {}

void BeliefGraph::ensure_owned() { compact(nullptr); }

void BeliefGraph::compact(SpentNodes* spent) {
  if (inner_.use_count() != 1) {
    // Copy-on-write: other graphs keep the old base untouched.
    inner_ = std::make_shared<BeliefGraphInner>(*inner_);
  } else {
    // Pairs with the release of the last other owner's reference.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  if (deltas_.empty()) return;
  BeliefGraphInner& base = const_cast<BeliefGraphInner&>(*inner_);
  // Folding changes the base where it lies (edges_stamp.hpp).
  base.edges_stamp_.forget();
  for (const GraphDelta& d : deltas_) {
    base.apply(d);
    const auto* ins = d.get_if<GraphDelta::NodeInsert>();
    if (ins && spent) spent->push_back(ins->node);
  }
  deltas_.clear();  // keeps the log's storage for the next changes
}

BeliefGraphInner& BeliefGraph::owned_base_slow() {
  ensure_owned();
  // The base was created non-const and is now held by this graph alone.
  BeliefGraphInner& base = const_cast<BeliefGraphInner&>(*inner_);
  // Handed out to be changed: what was built from its edges is not to be
  // reused after (edges_stamp.hpp).
  base.edges_stamp_.forget();
  return base;
}

void BeliefGraph::append(GraphDelta delta) { deltas_.push_back(std::move(delta)); }

NodeId BeliefGraph::add_node(std::string label, AttrMap attrs) {
  compaction_check();
  std::size_t count = inner_->node_count();
  for (const GraphDelta& d : deltas_) count += d.get_if<GraphDelta::NodeInsert>() ? 1 : 0;
  NodeId id(static_cast<std::uint32_t>(count));
  SharedStr shared_label;
  if (auto sym = inner_->strings().find(label)) {
    shared_label = inner_->strings().shared(*sym);
  } else {
    shared_label = make_shared_str(std::move(label));
  }
  auto node =
      std::make_shared<const NodeData>(NodeData{std::move(shared_label), std::move(attrs), id});
  append(GraphDelta{GraphDelta::NodeInsert{std::move(node), id}});
  return id;
}

EdgeId BeliefGraph::add_edge(NodeId src, NodeId dst, std::string edge_type, double alpha,
                             double beta) {
  compaction_check();
  std::size_t count = inner_->edge_count();
  for (const GraphDelta& d : deltas_) count += d.get_if<GraphDelta::EdgeInsert>() ? 1 : 0;
  EdgeId id(static_cast<std::uint32_t>(count));
  SharedStr shared_type;
  if (auto sym = inner_->strings().find(edge_type)) {
    shared_type = inner_->strings().shared(*sym);
  } else {
    shared_type = make_shared_str(std::move(edge_type));
  }
  auto edge = std::make_shared<const EdgeData>(
      EdgeData{EdgePosterior::independent(alpha, beta), std::move(shared_type), id, src, dst});
  append(GraphDelta{GraphDelta::EdgeInsert{std::move(edge), id}});
  return id;
}

void BeliefGraph::insert_node(NodeData node) {
  compaction_check();
  NodeId id = node.id;
  append(GraphDelta{GraphDelta::NodeInsert{std::make_shared<const NodeData>(std::move(node)), id}});
}

void BeliefGraph::insert_edge(EdgeData edge) {
  compaction_check();
  EdgeId id = edge.id;
  append(GraphDelta{GraphDelta::EdgeInsert{std::make_shared<const EdgeData>(std::move(edge)), id}});
}

CompetingGroupTable& BeliefGraph::competing_groups_mut() { return owned_base().groups_; }

std::optional<EdgeMut> BeliefGraph::edge_mut(EdgeId id) {
  BeliefGraphInner& base = owned_base();
  std::uint32_t pos = base.edge_index_.find(id.value);
  if (pos == PositionIndex::kNone) return std::nullopt;
  return EdgeMut(base, pos);
}

const NodeData* BeliefGraph::pending_node(NodeId id) const {
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    if (const auto* ins = deltas_[i].get_if<GraphDelta::NodeInsert>(); ins && ins->id == id) {
      return ins->node.get();
    }
  }
  return nullptr;
}

const EdgeData* BeliefGraph::pending_edge(EdgeId id) const {
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    if (const auto* ins = deltas_[i].get_if<GraphDelta::EdgeInsert>(); ins && ins->id == id) {
      return ins->edge.get();
    }
  }
  return nullptr;
}

std::optional<NodeView> BeliefGraph::node(NodeId id) const {
  if (const NodeData* p = pending_node(id)) return NodeView(*p);
  return inner_->find_node(id);
}

std::optional<EdgeView> BeliefGraph::edge(EdgeId id) const {
  if (const EdgeData* p = pending_edge(id)) {
    return EdgeView{p->id, p->src, p->dst, p->posterior, &p->edge_type};
  }
  return inner_->find_edge(id);
}

std::optional<GaussianPosterior> BeliefGraph::get_node_attr_with_deltas(
    NodeId node, std::string_view attr) const {
  return read_attr(node, attr, nullptr);
}

std::optional<GaussianPosterior> BeliefGraph::read_attr(NodeId node, std::string_view attr,
                                                        SharedStr* shared_name) const {
  const BeliefGraphInner& base = *inner_;
  std::optional<Sym> sym = base.strings().find(attr);
  const SharedStr* name = sym ? &base.strings().shared(*sym) : nullptr;
  std::optional<GaussianPosterior> found;
  if (const NodeData* p = pending_node(node)) {
    auto it = p->attrs.find(attr);
    if (it == p->attrs.end()) return std::nullopt;
    found = it->second;
  } else {
    std::uint32_t pos = base.node_index_.find(node.value);
    if (pos == PositionIndex::kNone || !sym) return std::nullopt;
    auto slot = base.attr_slot(pos, *sym);
    if (!slot) return std::nullopt;
    found = base.attr_beliefs_[*slot];
  }
  // The newest change of this attribute is its current value.
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    const auto* na = deltas_[i].get_if<GraphDelta::NodeAttr>();
    if (!na) continue;
    bool same_name = (name && na->attr == *name) || *na->attr == attr;
    if (!same_name) continue;
    if (!name) name = &na->attr;
    if (na->node == node) {
      found = na->new_posterior;
      break;
    }
  }
  if (shared_name) *shared_name = name ? *name : make_shared_str(std::string(attr));
  return found;
}

std::optional<EdgePosterior> BeliefGraph::get_edge_posterior_with_deltas(EdgeId edge) const {
  std::optional<EdgePosterior> found;
  if (const EdgeData* p = pending_edge(edge)) {
    found = p->posterior;
  } else {
    auto view = inner_->find_edge(edge);
    if (!view) return std::nullopt;
    found = view->posterior;
  }
  // Posterior changes never apply to competing edges.
  if (found->is_competing()) return found;
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    const auto* ep = deltas_[i].get_if<GraphDelta::EdgePosterior>();
    if (ep && ep->edge == edge) return EdgePosterior(ep->new_posterior);
  }
  return found;
}

}  // namespace nivorel::engine::graph
