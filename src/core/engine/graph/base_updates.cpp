// In-place updates of what lives only in the base: edge weights,
// attribute correlations and node names.
#include <algorithm>
#include <cmath>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

errors::ExecResult<void> BeliefGraph::observe_edge_weight(EdgeId edge, double x, double tau) {
  if (!(std::isfinite(tau) && tau > 0.0)) {
    return errors::fail(errors::Validation, msg::kBadWeightObservationPrecision, tau);
  }
  // The edge is looked up through the log before owned_base, so a missing edge fails without
  // copying a shared base or folding pending changes.
  if (!this->edge(edge)) return errors::fail(errors::Internal, msg::kMissingEdge);
  // owned_base folds the log first, so an edge inserted by a pending change is already stored by
  // now and has its weight slot.
  GaussianPosterior* w = owned_base().edge_weight_mut(edge);
  if (!w) return errors::fail(errors::Validation, msg::kNoWeightPosterior, debug_text(edge));
  *w = gaussian_observe(*w, x, std::fmax(tau, 1e-12));
  return {};
}

errors::ExecResult<void> BeliefGraph::set_edge_weight_prior(EdgeId edge, double mean,
                                                            double precision) {
  if (!this->edge(edge)) return errors::fail(errors::Internal, msg::kMissingEdge);
  // Written as !(precision > 0.0) so that a NaN precision is rejected as well, since every
  // comparison with NaN is false.
  if (!std::isfinite(mean) || !std::isfinite(precision) || !(precision > 0.0)) {
    return errors::fail(errors::Validation, msg::kBadWeightPrior, mean, precision);
  }
  owned_base().set_edge_weight(edge, GaussianPosterior{mean, precision});
  return {};
}

errors::ExecResult<void> BeliefGraph::set_attr_correlation(NodeId node, std::string_view a,
                                                           std::string_view b, double rho) {
  // This check runs before the range check, so a NaN rho for a == b fails as a bad
  // self-correlation. The tolerance accepts values such as 1.0 - 1e-13.
  if (a == b) {
    // Self-correlation is always 1 and never stored.
    if (std::fabs(rho - 1.0) < 1e-12) return {};
    return errors::fail(errors::Validation, msg::kBadSelfCorrelation, node.value, a, rho);
  }
  if (!std::isfinite(rho) || std::fabs(rho) > 1.0) {
    return errors::fail(errors::Validation, msg::kBadCorrelation, rho);
  }
  // Both names are read through the log, so an attribute that a pending insert or change brings in
  // counts as present.
  if (!get_node_attr_with_deltas(node, a)) {
    return errors::fail(errors::Internal, msg::kMissingAttr, a);
  }
  if (!get_node_attr_with_deltas(node, b)) {
    return errors::fail(errors::Internal, msg::kMissingAttr, b);
  }
  // The folded node records stay alive until this call returns, because a or b may view into a
  // pending node's attribute names.
  SpentNodes spent;
  compact(&spent);
  owned_base().set_correlation(node, a, b, rho);
  return {};
}

Sym BeliefGraph::intern(const SharedStr& text) { return owned_base().strings_.intern(text); }

void BeliefGraph::reserve_new(std::size_t nodes, std::size_t edges) {
  BeliefGraphInner& base = owned_base();
  base.nodes_.reserve(base.nodes_.size() + nodes);
  base.edges_.reserve(base.edges_.size() + edges);
}

void BeliefGraph::reserve_new_attrs(std::size_t attrs) {
  BeliefGraphInner& base = owned_base();
  const std::size_t want = base.attr_names_.size() + attrs;
  // Both vectors get the same room, which is at least double the old capacity. For example,
  // capacity 8, size 6 and attrs 4 give want 10, so room = max(10, 16) = 16.
  if (want <= base.attr_names_.capacity()) return;
  const std::size_t room = std::max(want, 2 * base.attr_names_.capacity());
  base.attr_names_.reserve(room);
  base.attr_beliefs_.reserve(room);
}

void BeliefGraph::reserve_names(std::size_t names, std::size_t bytes) {
  owned_base().names_.reserve(names, bytes);
}

BeliefGraph::NodeKind BeliefGraph::prepare_node_kind(const SharedStr& label, const AttrMap& attrs) {
  BeliefGraphInner& base = owned_base();
  NodeKind kind;
  kind.attrs.reserve(attrs.size());
  // Names are interned in the map's order and the label after them, which matches the symbols that
  // folding add_node's entry assigns. The list is then sorted by symbol.
  for (const auto& [name, post] : attrs) kind.attrs.push_back({base.strings_.intern(name), post});
  kind.label = base.strings_.intern(label);
  std::sort(kind.attrs.begin(), kind.attrs.end(),
            [](const StoredAttr& a, const StoredAttr& b) { return a.name < b.name; });
  return kind;
}

NodeId BeliefGraph::put_new_node(const NodeKind& kind, std::string_view name) {
  BeliefGraphInner& base = owned_base();
  // owned_base has emptied the log, so the next id is the base's node count. With 5 stored nodes,
  // the new id is 5.
  const NodeId id(static_cast<std::uint32_t>(base.node_count()));
  // The node's attributes are appended contiguously from this offset, and place_node records where
  // they begin.
  const auto begin = static_cast<std::uint32_t>(base.attr_names_.size());
  for (const StoredAttr& a : kind.attrs) base.append_attr(a.name, a.posterior);
  base.place_node(id, kind.label, begin);
  base.set_node_name(id, name);
  return id;
}

errors::ExecResult<EdgeId> BeliefGraph::put_new_edge(
    NodeId src, NodeId dst, Sym edge_type, const EdgePosterior& posterior,
    const std::optional<GaussianPosterior>& weight_prior) {
  // The prior is validated before owned_base, so a bad prior fails before the log is folded or the
  // base is copied.
  if (weight_prior && (!std::isfinite(weight_prior->mean) ||
                       !std::isfinite(weight_prior->precision) ||
                       !(weight_prior->precision > 0.0))) {
    return errors::fail(errors::Validation, msg::kBadWeightPrior,
                        weight_prior->mean, weight_prior->precision);
  }
  BeliefGraphInner& base = owned_base();
  const EdgeId id(static_cast<std::uint32_t>(base.edge_count()));
  // The edge stays out of the (source, type) index until index_new_edges runs.
  base.place_edge(id, src, dst, edge_type, posterior, /*index_now=*/false);
  if (weight_prior) base.set_edge_weight(id, *weight_prior);
  return id;
}

void BeliefGraph::index_new_edges() { owned_base().index_new_edges(); }

void BeliefGraph::set_node_name(NodeId node, std::string_view name) {
  owned_base().set_node_name(node, name);
}

}  // namespace nivorel::engine::graph
