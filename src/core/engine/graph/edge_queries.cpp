// Edge existence, competing groups, degrees, weights.
#include <algorithm>
#include <cmath>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

// Without pending changes the mean comes from the stored record in place; otherwise it comes from
// the posterior the log leaves. Either way, an id with no edge fails as Internal.
errors::ExecResult<double> BeliefGraph::prob_mean(EdgeId edge) const {
  // Without pending changes the stored record is the current one: read it
  // in place rather than through a view.
  if (compacted()) {
    const std::uint32_t pos = inner_->edge_position(edge);
    if (pos == PositionIndex::kNone) return errors::fail(errors::Internal, msg::kMissingEdge);
    return inner_->stored_edge_at(pos).mean_probability(inner_->competing_groups());
  }
  auto p = get_edge_posterior_with_deltas(edge);
  if (!p) return errors::fail(errors::Internal, msg::kMissingEdge);
  return p->mean_probability(inner_->competing_groups());
}

// The ids of every edge that a pending insertion or new belief touches, sorted so callers can
// binary_search them. An id touched more than once appears more than once.
std::vector<std::uint32_t> BeliefGraph::overridden_edges() const {
  std::vector<std::uint32_t> out;
  for (const GraphDelta& d : deltas_) {
    if (const auto* ins = d.get_if<GraphDelta::EdgeInsert>()) {
      out.push_back(ins->id.value);
    } else if (const auto* ep = d.get_if<GraphDelta::EdgePosterior>()) {
      out.push_back(ep->edge.value);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

const CompetingEdgeGroup* BeliefGraph::get_competing_group(NodeId source,
                                                           std::string_view edge_type) const {
  std::optional<CompetingGroupId> group;
  // Pending insertions are scanned in log order, and the first competing one with this source and
  // type decides the group, ahead of any stored edge. Non-competing insertions are passed over.
  for (const GraphDelta& d : deltas_) {
    const auto* ins = d.get_if<GraphDelta::EdgeInsert>();
    if (!ins || ins->edge->src != source || *ins->edge->edge_type != edge_type) continue;
    if (const auto* comp = ins->edge->posterior.as_competing()) {
      group = comp->group;
      break;
    }
  }
  if (!group) {
    // Only the first stored edge of the pair decides.
    group = inner_->first_edge_group(source, edge_type);
    if (!group) return nullptr;
  }
  return inner_->competing_groups().find(*group);
}

std::optional<NodeId> BeliefGraph::winner(NodeId source, std::string_view edge_type,
                                          double epsilon) const {
  const CompetingEdgeGroup* g = get_competing_group(source, edge_type);
  if (!g) return std::nullopt;
  // The mean probabilities, computed as mean_probabilities() does, without
  // building the list.
  auto c = g->posterior.concentrations();
  if (c.empty()) return std::nullopt;
  double sum = 0.0;
  // Each concentration is floored at 0.01 before normalising, so a zero or negative one still gets
  // a small share and the sum stays positive.
  for (double v : c) sum += std::fmax(v, 0.01);
  auto p = [&](std::size_t j) { return std::fmax(c[j], 0.01) / sum; };
  std::size_t w = 0;
  double pw = p(0);
  for (std::size_t j = 1; j < c.size(); ++j) {
    double pj = p(j);
    if (pj >= pw) {  // ties go to the later category
      w = j;
      pw = pj;
    }
  }
  // With concentrations {3, 1, 3}, the shares are 3/7, 1/7 and 3/7, and w is 2. Categories 0 and 2
  // both lie within any positive epsilon of pw, so near is 2 and there is no winner.
  std::size_t near = 0;
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (std::fabs(p(j) - pw) < epsilon) ++near;
  }
  if (near > 1) return std::nullopt;
  auto cats = g->categories();
  // The winning index must also lie within the group's category list.
  if (w >= cats.size()) return std::nullopt;
  return cats[w];
}

std::size_t BeliefGraph::degree_outgoing(NodeId node, double min_prob) const {
  const BeliefGraphInner& base = *inner_;
  const CompetingGroupTable& groups = base.competing_groups();
  auto counts = [&](EdgeId id) {
    auto post = get_edge_posterior_with_deltas(id);
    if (!post) return false;
    auto prob = post->mean_probability(groups);
    // An edge without a posterior never counts. One whose mean cannot be computed compares as 0.0,
    // so it counts only when min_prob <= 0.
    return (prob ? *prob : 0.0) >= min_prob;
  };
  // Pending insertions decide the source of their ids (the newest wins).
  util::SmallVector<EdgeId, 8> pending_ids;
  // The log is walked newest first so that each id is recorded once, however often it was
  // inserted.
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    const auto* ins = deltas_[i].get_if<GraphDelta::EdgeInsert>();
    if (!ins || std::find(pending_ids.begin(), pending_ids.end(), ins->id) != pending_ids.end()) {
      continue;
    }
    pending_ids.push_back(ins->id);
  }
  std::size_t count = 0;
  // A stored edge whose id has a pending insertion is skipped here and counted in the pending loop
  // under the insertion's source, so no id counts twice.
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const StoredEdge& e = base.edges_[pos];
    if (e.src != node) continue;
    if (!pending_ids.empty() &&
        std::find(pending_ids.begin(), pending_ids.end(), e.id) != pending_ids.end()) {
      continue;
    }
    if (counts(e.id)) ++count;
  }
  for (EdgeId id : pending_ids) {
    if (pending_edge(id)->src == node && counts(id)) ++count;
  }
  return count;
}

errors::ExecResult<GaussianPosterior> BeliefGraph::edge_weight_posterior(EdgeId edge) const {
  // The edge must exist in the graph as read through the log. A missing edge fails as Internal,
  // while an edge without a weight posterior fails as Validation.
  if (!this->edge(edge)) return errors::fail(errors::Internal, msg::kMissingEdge);
  const GaussianPosterior* w = inner_->edge_weight(edge);
  if (!w) return errors::fail(errors::Validation, msg::kNoWeightPosterior, debug_text(edge));
  return *w;
}

// Fails exactly as edge_weight_posterior does.
errors::ExecResult<double> BeliefGraph::edge_weight_expectation(EdgeId edge) const {
  NIVOREL_ASSIGN_OR_RETURN(auto w, edge_weight_posterior(edge));
  return w.mean;
}

}  // namespace nivorel::engine::graph
