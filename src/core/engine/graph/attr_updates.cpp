// Updates of node attribute beliefs: logged, or written into an unshared
// base. Both compute the new belief with AttrUpdate::apply (posteriors.hpp).
#include <cmath>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

AttrUpdate AttrUpdate::observe(double x, double tau) {
  // fmax(tau, 1e-12) as a comparison, without a call (NaN takes the floor).
  return {Kind::Observe, x, tau > 1e-12 ? tau : 1e-12, {}};
}

AttrUpdate AttrUpdate::soft(double x, double q, double c) {
  // The count never weakens an observation below one.
  return {Kind::Observe, x, std::fmax(std::fmax(c, 1.0) * std::fmax(q, 1e-12), 1e-12), {}};
}

errors::ExecResult<void> BeliefGraph::update_attr(NodeId node, std::string_view attr,
                                                  const AttrUpdate& update) {
  SpentNodes spent;
  compaction_check(&spent);
  SharedStr name;
  auto current = read_attr(node, attr, &name);
  if (!current) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  append(GraphDelta{GraphDelta::NodeAttr{std::move(name), update.apply(*current), node}});
  return {};
}

errors::ExecResult<void> BeliefGraph::update_attr_in_place(NodeId node, const AttrRef& attr,
                                                           const AttrUpdate& update) {
  BeliefGraphInner& base = owned_base();
  const std::uint32_t pos = base.node_index_.find(node.value);
  // Folding the log may have brought the name into the base.
  const std::optional<Sym> sym = attr.sym ? attr.sym : base.strings().find(attr.name);
  std::optional<std::uint32_t> slot;
  if (pos != PositionIndex::kNone && sym) slot = base.attr_slot(pos, *sym);
  if (!slot) return errors::fail(errors::Internal, msg::kMissingAttr, attr.name);
  GaussianPosterior& p = base.attr_beliefs_[*slot];
  p = update.apply(p);
  return {};
}

GaussianPosterior* BeliefGraph::owned_attr(std::uint32_t node_pos, const AttrRef& attr) {
  if (!owned() || node_pos >= inner_->node_count()) return nullptr;
  // The base was created non-const and is held by this graph alone.
  BeliefGraphInner& base = const_cast<BeliefGraphInner&>(*inner_);
  const std::optional<Sym> sym = attr.sym ? attr.sym : base.strings().find(attr.name);
  if (!sym) return nullptr;
  const std::optional<std::uint32_t> slot = base.attr_slot(node_pos, *sym);
  return slot ? &base.attr_beliefs_[*slot] : nullptr;
}

errors::ExecResult<void> BeliefGraph::observe_attr(NodeId node, std::string_view attr, double x,
                                                   double tau) {
  return update_attr(node, attr, AttrUpdate::observe(x, tau));
}

errors::ExecResult<void> BeliefGraph::soft_update(NodeId node, std::string_view attr, double x,
                                                  double q, double c) {
  return update_attr(node, attr, AttrUpdate::soft(x, q, c));
}

errors::ExecResult<void> BeliefGraph::set_expectation(NodeId node, std::string_view attr,
                                                      double x) {
  return update_attr(node, attr, AttrUpdate::set_mean(x));
}

errors::ExecResult<void> BeliefGraph::non_bayesian_nudge(NodeId node, std::string_view attr,
                                                         double x, const VarianceChange& change) {
  return update_attr(node, attr, AttrUpdate::nudge(x, change));
}

errors::ExecResult<void> BeliefGraph::observe_attr_in_place(NodeId node, std::string_view attr,
                                                            double x, double tau) {
  return update_attr_in_place(node, attr_ref(attr), AttrUpdate::observe(x, tau));
}

}  // namespace nivorel::engine::graph
