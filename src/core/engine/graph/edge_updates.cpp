// Logged updates of independent edges' Beta beliefs.
#include <cmath>
#include <string>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Reads the edge's current posterior ("missing edge" when absent), then
// appends the Beta parameters that rule(posterior) gives, or returns its
// error. Each rule makes its own checks in its own order.
template <class Rule>
errors::ExecResult<void> BeliefGraph::update_beta(EdgeId edge, Rule rule) {
  compaction_check();
  auto current = get_edge_posterior_with_deltas(edge);
  if (!current) return errors::fail(errors::Internal, msg::kMissingEdge);
  NIVOREL_ASSIGN_OR_RETURN(auto result, rule(*current));
  append(GraphDelta{GraphDelta::EdgePosterior{result, edge}});
  return {};
}

namespace {

using Beta = EdgePosterior::Independent;
using BetaResult = errors::ExecResult<Beta>;

// The Beta parameters of an independent edge, or the given error.
BetaResult beta_of(const EdgePosterior& p, const util::Message<0>& on_competing) {
  if (const auto* ind = p.as_independent()) return *ind;
  return errors::fail(errors::Validation, on_competing);
}

// One presence or absence seen: a count added to alpha or beta.
BetaResult observed_presence(const EdgePosterior& p, bool present) {
  NIVOREL_ASSIGN_OR_RETURN(auto b, beta_of(p, msg::kObserveOnCompeting));
  return present ? Beta{b.alpha + 1.0, b.beta} : Beta{b.alpha, b.beta + 1.0};
}

}  // namespace

errors::ExecResult<void> BeliefGraph::observe_edge(EdgeId edge, bool present) {
  return update_beta(edge, [&](const EdgePosterior& p) { return observed_presence(p, present); });
}

errors::ExecResult<void> BeliefGraph::observe_edge_in_place(EdgeId edge, bool present) {
  StoredEdge* e = owned_base().stored_edge(edge);
  if (!e) return errors::fail(errors::Internal, msg::kMissingEdge);
  // observed_presence's failure, and its counts changed where they are
  // stored: the posterior built and stored back went through memory in
  // parts, a store-forwarding stall per observation.
  if (e->is_competing()) return errors::fail(errors::Validation, msg::kObserveOnCompeting);
  e->observe_presence(present);
  return {};
}

errors::ExecResult<void> BeliefGraph::force_absent(EdgeId edge) {
  return update_beta(edge, [&](const EdgePosterior& p) -> BetaResult {
    NIVOREL_ASSIGN_OR_RETURN(auto b, beta_of(p, msg::kForceAbsentOnCompeting));
    return Beta{b.alpha, b.beta + 1e6};
  });
}

errors::ExecResult<void> BeliefGraph::delete_edge(EdgeId edge,
                                                  std::optional<std::string_view> confidence) {
  return update_beta(edge, [&](const EdgePosterior& p) -> BetaResult {
    double d = 1e6;
    if (confidence) {
      std::string level = ascii_lower(*confidence);
      if (level == "low") {
        d = 1000.0;
      } else if (level == "high") {
        d = 1e9;
      } else {
        return errors::fail(errors::Validation, msg::kBadDeleteConfidence, level);
      }
    }
    NIVOREL_ASSIGN_OR_RETURN(auto b, beta_of(p, msg::kDeleteOnCompeting));
    return Beta{b.alpha, b.beta + d};
  });
}

errors::ExecResult<void> BeliefGraph::suppress_edge(EdgeId edge, std::optional<double> weight) {
  return update_beta(edge, [&](const EdgePosterior& p) -> BetaResult {
    double w = weight.value_or(10.0);
    if (weight && !(std::isfinite(w) && w > 0.0)) {
      return errors::fail(errors::Validation, msg::kBadSuppressWeight, w);
    }
    NIVOREL_ASSIGN_OR_RETURN(auto b, beta_of(p, msg::kSuppressOnCompeting));
    return Beta{b.alpha, b.beta + w};
  });
}

}  // namespace nivorel::engine::graph
