// Scoring one graph's edge beliefs.
#include <cmath>
#include <unordered_set>

#include "core/engine/model_selection/messages.hpp"
#include "core/engine/model_selection/model_selection.hpp"

namespace nivorel::engine::model_selection {

namespace {

// Lower bound for alpha, beta and concentrations, so a zero or negative pseudo-count still gives a
// finite share and logarithm.
constexpr double kParamFloor = 1e-9;
// Probabilities are held inside [1e-12, 1 - 1e-12], so neither log(p) nor log(1 - p) reaches minus
// infinity.
constexpr double kProbLow = 1e-12;
constexpr double kProbHigh = 0.999999999999;

// fmax/fmin: a NaN probability counts as the lower bound.
double clamp_prob(double p) { return std::fmin(std::fmax(p, kProbLow), kProbHigh); }

// Sums the scores of one graph's edges, one add per edge; scored_ keeps the competing groups
// already counted.
class Scorer {
 public:
  explicit Scorer(const graph::BeliefGraphInner& base) : base_(base) {}

  // An independent edge scores its Beta pseudo-counts: for alpha 3, beta 1, p = 0.75, it adds 3·ln
  // 0.75 + ln 0.25 to the log-likelihood, one parameter, and 4 to n.
  errors::ExecResult<void> add(const graph::EdgePosterior& posterior) {
    if (const auto* ind = posterior.as_independent()) {
      const double a = std::fmax(ind->alpha, kParamFloor);
      const double b = std::fmax(ind->beta, kParamFloor);
      const double p = clamp_prob(a / (a + b));
      const double q = clamp_prob(1.0 - p);
      score_.log_likelihood += a * std::log(p) + b * std::log(q);
      score_.num_params += 1.0;
      score_.effective_sample_size += a + b;
      return {};
    }
    const graph::CompetingGroupId id = posterior.as_competing()->group;
    // A group counts once, however many of its edges the graph holds.
    if (!scored_.insert(id).second) return {};
    const graph::CompetingEdgeGroup* group = base_.competing_groups().find(id);
    if (!group) {
      return errors::fail(errors::Internal, msg::kMissingGroup, graph::debug_text(id));
    }
    // Each floored concentration c adds c·ln(c/sum); a group of k edges has k - 1 free parameters,
    // since its shares sum to one.
    const auto concentrations = group->posterior.concentrations();
    double sum = 0.0;
    for (double c : concentrations) sum += std::fmax(c, kParamFloor);
    for (double c : concentrations) {
      const double floored = std::fmax(c, kParamFloor);
      score_.log_likelihood += floored * std::log(clamp_prob(floored / sum));
    }
    score_.num_params += static_cast<double>(concentrations.size()) - 1.0;
    score_.effective_sample_size += sum;
    return {};
  }

  EdgeModelScore finish(bool use_bic) {
    const double k = score_.num_params;
    const double l = score_.log_likelihood;
    // BIC's penalty per parameter is ln n, with n floored at 1, so n below 1 adds no penalty. For
    // k = 2, l = -5: AIC = 4 + 10 = 14.
    score_.score = use_bic ? std::log(std::fmax(score_.effective_sample_size, 1.0)) * k - 2.0 * l
                           : 2.0 * k - 2.0 * l;
    return score_;
  }

 private:
  const graph::BeliefGraphInner& base_;
  std::unordered_set<graph::CompetingGroupId, graph::IdHash> scored_;
  EdgeModelScore score_;
};

errors::ExecResult<EdgeModelScore> score_compacted(const graph::BeliefGraphInner& base,
                                                   bool use_bic) {
  Scorer scorer(base);
  // Edges are taken in base order, and the first failing add ends the scoring.
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    NIVOREL_TRY(scorer.add(base.edge_at(i).posterior));
  }
  return scorer.finish(use_bic);
}

}  // namespace

errors::ExecResult<EdgeModelScore> score_graph_edges(const graph::BeliefGraph& graph, bool use_bic) {
  // Without pending changes the base is already what compaction would give;
  // otherwise a private copy is compacted, leaving the caller's graph as is.
  if (graph.compacted()) return score_compacted(graph.base(), use_bic);
  graph::BeliefGraph copy = graph;
  copy.ensure_owned();
  return score_compacted(copy.base(), use_bic);
}

}  // namespace nivorel::engine::model_selection
