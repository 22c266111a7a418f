// Moments, correlations and covariances of attribute beliefs.
#include <cmath>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {
namespace {

// Readers divide by the precision, floored at 1e-6 (NaN counts as the floor).
double variance_of(double precision) { return 1.0 / std::fmax(precision, 1e-6); }

}  // namespace

// The string_view readers use get_node_attr_with_deltas, so pending changes are seen. An attribute
// the node lacks fails with an Internal error naming it.
errors::ExecResult<double> BeliefGraph::expectation(NodeId node, std::string_view attr) const {
  auto p = get_node_attr_with_deltas(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  return p->mean;
}

errors::ExecResult<double> BeliefGraph::precision(NodeId node, std::string_view attr) const {
  auto p = get_node_attr_with_deltas(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  return p->precision;
}

errors::ExecResult<double> BeliefGraph::variance(NodeId node, std::string_view attr) const {
  auto p = get_node_attr_with_deltas(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  // For example, precision 4 gives variance 0.25. Precision 0, a negative value or NaN hits the
  // floor and gives 1e6.
  return variance_of(p->precision);
}

errors::ExecResult<double> BeliefGraph::stddev(NodeId node, std::string_view attr) const {
  auto p = get_node_attr_with_deltas(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  // Because of the floor, stddev is at most sqrt(1e6) = 1000.
  return std::sqrt(variance_of(p->precision));
}

// `sym` is empty when the base's string table lacks the name. On the symbol road, an empty `sym`
// makes every read come back empty.
BeliefGraph::AttrRef BeliefGraph::attr_ref(std::string_view name) const {
  return AttrRef{name, inner_->strings().find(name)};
}

std::optional<GaussianPosterior> BeliefGraph::read_attr(NodeId node, const AttrRef& attr) const {
  // Without pending changes the base holds every current value: one index
  // probe and the node's attribute list, the name not looked up again.
  if (!compacted()) return read_attr(node, attr.name, nullptr);
  // The symbol road reads the base's stored attribute through the interned symbol, without looking
  // the name up again. An unknown node position or an empty `sym` yields nullopt.
  const std::uint32_t pos = inner_->node_position(node);
  if (pos == PositionIndex::kNone || !attr.sym) return std::nullopt;
  const GaussianPosterior* p = inner_->stored_attr(pos, *attr.sym);
  if (p == nullptr) return std::nullopt;
  return *p;
}

// The AttrRef overloads report the same Internal error as the string_view ones, naming attr.name.
errors::ExecResult<double> BeliefGraph::expectation(NodeId node, const AttrRef& attr) const {
  auto p = read_attr(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr.name);
  return p->mean;
}

errors::ExecResult<double> BeliefGraph::variance(NodeId node, const AttrRef& attr) const {
  auto p = read_attr(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr.name);
  return variance_of(p->precision);
}

errors::ExecResult<double> BeliefGraph::stddev(NodeId node, const AttrRef& attr) const {
  auto p = read_attr(node, attr);
  if (!p) return errors::fail(errors::Internal, msg::kMissingAttr, attr.name);
  return std::sqrt(variance_of(p->precision));
}

errors::ExecResult<double> BeliefGraph::attr_correlation(NodeId node, std::string_view a,
                                                         std::string_view b) const {
  // `a` is checked before the a == b shortcut, so corr(x, x) is 1.0 only when x exists on the
  // node.
  if (!get_node_attr_with_deltas(node, a)) {
    return errors::fail(errors::Internal, msg::kMissingAttr, a);
  }
  if (a == b) return 1.0;
  if (!get_node_attr_with_deltas(node, b)) {
    return errors::fail(errors::Internal, msg::kMissingAttr, b);
  }
  // With both attributes present, a pair that has no stored correlation reads as 0.0.
  return inner_->attr_correlation(node, a, b).value_or(0.0);
}

errors::ExecResult<double> BeliefGraph::attr_covariance(NodeId node, std::string_view a,
                                                        std::string_view b) const {
  // Errors from the correlation, including a missing `a` or `b`, are returned before any variance
  // is read.
  NIVOREL_ASSIGN_OR_RETURN(auto rho, attr_correlation(node, a, b));
  auto pa = get_node_attr_with_deltas(node, a);
  if (!pa) return errors::fail(errors::Internal, msg::kMissingAttr, a);
  auto pb = get_node_attr_with_deltas(node, b);
  if (!pb) return errors::fail(errors::Internal, msg::kMissingAttr, b);
  double va = std::fmax(variance_of(pa->precision), 0.0);
  double vb = std::fmax(variance_of(pb->precision), 0.0);
  // For example, rho 0.5 with precisions 4 and 1 gives 0.5 × sqrt(0.25 × 1) = 0.25.
  return rho * std::sqrt(va * vb);
}

}  // namespace nivorel::engine::graph
