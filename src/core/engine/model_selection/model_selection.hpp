// Choosing among candidate graphs by how well their edge existence beliefs
// fit their own pseudo-counts, penalised by the number of free edge
// parameters (edge AIC or BIC); lower scores are better. Node attributes,
// correlations and edge weights do not enter the score.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::model_selection {

struct EdgeModelScore {
  double log_likelihood = 0.0;         // summed over all edge beliefs
  double num_params = 0.0;             // free parameters, a whole number
  double effective_sample_size = 0.0;  // summed pseudo-counts, n
  double score = 0.0;                  // the criterion; lower is better
  bool operator==(const EdgeModelScore&) const = default;
};

// Scores the graph's current edge beliefs (pending changes included); the
// graph is not changed. Internal "missing competing group {} while scoring
// model" when a competing edge's group is absent.
errors::ExecResult<EdgeModelScore> score_graph_edges(const graph::BeliefGraph& graph, bool use_bic);

struct ModelCandidate {
  std::string_view name;
  const graph::BeliefGraph* graph = nullptr;
};

// The best candidate's name and score: every candidate scored in list order
// (the first scoring failure is returned), then the list must be non-empty,
// every n must exceed 1e-9 and all n must match the first one's within
// max(|n0|, 1) * 1e-9. Scores within 1e-12 tie, and a tie goes to the
// byte-wise smaller name.
errors::ExecResult<std::pair<std::string, EdgeModelScore>> select_best_graph(
    std::span<const ModelCandidate> candidates, bool use_bic);

}  // namespace nivorel::engine::model_selection
