// Logged updates of node attribute beliefs.
#include <cmath>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

GaussianPosterior gaussian_observe(GaussianPosterior prior, double x, double t) {
  // A stored precision of 0, below 0 or NaN counts as 1e-6.
  double big_p = std::fmax(prior.precision, 1e-6) + t;
  double m = prior.mean + (x - prior.mean) * (t / big_p);
  return {m, big_p};
}

template <class Rule>
errors::ExecResult<void> BeliefGraph::update_attr(NodeId node, std::string_view attr, Rule rule) {
  SpentNodes spent;
  compaction_check(&spent);
  SharedStr name;
  auto current = read_attr(node, attr, &name);
  if (!current) return errors::fail(errors::Internal, msg::kMissingAttr, attr);
  append(GraphDelta{GraphDelta::NodeAttr{std::move(name), rule(*current), node}});
  return {};
}

errors::ExecResult<void> BeliefGraph::observe_attr(NodeId node, std::string_view attr, double x,
                                                   double tau) {
  double t = std::fmax(tau, 1e-12);
  return update_attr(node, attr, [&](GaussianPosterior p) { return gaussian_observe(p, x, t); });
}

errors::ExecResult<void> BeliefGraph::soft_update(NodeId node, std::string_view attr, double x,
                                                  double q, double c) {
  // The count never weakens an observation below one.
  double t = std::fmax(std::fmax(c, 1.0) * std::fmax(q, 1e-12), 1e-12);
  return update_attr(node, attr, [&](GaussianPosterior p) { return gaussian_observe(p, x, t); });
}

errors::ExecResult<void> BeliefGraph::set_expectation(NodeId node, std::string_view attr,
                                                      double x) {
  return update_attr(node, attr,
                     [&](GaussianPosterior p) { return GaussianPosterior{x, p.precision}; });
}

errors::ExecResult<void> BeliefGraph::non_bayesian_nudge(NodeId node, std::string_view attr,
                                                         double x, const VarianceChange& change) {
  return update_attr(node, attr, [&](GaussianPosterior p) {
    switch (change.kind) {
      case VarianceChange::Kind::Preserve:
        return GaussianPosterior{x, p.precision};
      case VarianceChange::Kind::Increase:
        return GaussianPosterior{x, std::fmax(p.precision * change.factor.value_or(0.5), 1e-6)};
      case VarianceChange::Kind::Decrease:
        break;
    }
    return GaussianPosterior{x, std::fmax(p.precision * change.factor.value_or(2.0), 1e-6)};
  });
}

}  // namespace nivorel::engine::graph
