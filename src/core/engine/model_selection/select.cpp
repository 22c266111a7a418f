// Choosing the best of several candidate graphs.
#include <cmath>
#include <vector>

#include "core/engine/model_selection/messages.hpp"
#include "core/engine/model_selection/model_selection.hpp"

namespace nivorel::engine::model_selection {

// Scores every candidate with score_graph_edges and returns the first scoring error as is. An
// empty span scores nothing and then fails with kNoCandidates.
errors::ExecResult<std::pair<std::string, EdgeModelScore>> select_best_graph(
    std::span<const ModelCandidate> candidates, bool use_bic) {
  std::vector<EdgeModelScore> scores;
  scores.reserve(candidates.size());
  for (const ModelCandidate& c : candidates) {
    NIVOREL_ASSIGN_OR_RETURN(EdgeModelScore s, score_graph_edges(*c.graph, use_bic));
    scores.push_back(s);
  }
  if (candidates.empty()) {
    return errors::fail(errors::Validation, msg::kNoCandidates);
  }
  for (const EdgeModelScore& s : scores) {
    // Written so that a NaN sample size fails too.
    if (!(s.effective_sample_size > 1e-9)) {
      return errors::fail(errors::Validation, msg::kNoSampleSize);
    }
  }
  // Graphs with different pseudo-count totals are never ranked together.
  const double reference = scores.front().effective_sample_size;
  // The tolerance is relative to the reference but never below 1e-9. For example, a reference of
  // 1000 allows a difference of 1e-6, while a reference of 0.5 allows 1e-9.
  const double tolerance = std::fmax(std::fabs(reference), 1.0) * 1e-9;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double n = scores[i].effective_sample_size;
    if (std::fabs(n - reference) > tolerance) {
      return errors::fail(errors::Validation, msg::kSampleSizeMismatch,
                          candidates[i].name, util::Fixed{n, 6}, util::Fixed{reference, 6});
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double s = scores[i].score;
    const double b = scores[best].score;
    // The lowest score wins, and scores within 1e-12 of each other count as a tie.
    const bool lower = s < b - 1e-12;
    // Byte-wise, a proper prefix first (std::string_view compares unsigned).
    const bool tie_won = std::fabs(s - b) <= 1e-12 && candidates[i].name < candidates[best].name;
    // For example, scores 10.0 for "b" and 10.0 + 5e-13 for "a" tie, so "a" wins. With equal
    // names, the earlier candidate stays.
    if (lower || tie_won) best = i;
  }
  // The name is copied into an owned string, so the result does not borrow from the candidates.
  return std::pair{std::string(candidates[best].name), scores[best]};
}

}  // namespace nivorel::engine::model_selection
