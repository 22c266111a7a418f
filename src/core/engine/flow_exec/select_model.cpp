/*
 * Pairs each candidate name with a pointer to its built graph, lets select_best_graph score them,
 * then looks the winner up by name and returns a copy of it.
 */
#include "core/engine/flow_exec/select_model.hpp"

#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/model_selection/model_selection.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> select_model_graph(std::span<const std::string> candidates,
                                                          ast::ModelSelectionCriterion criterion,
                                                          const NameMap<graph::BeliefGraph>& graphs) {
  std::vector<model_selection::ModelCandidate> pairs;
  pairs.reserve(candidates.size());
  for (const auto& name : candidates) {
    auto it = graphs.find(name);
    // Any candidate absent from `graphs` fails the whole selection before any scoring starts.
    if (it == graphs.end())
      return errors::fail(errors::Internal, msg::kCandidateUnavailable, name);
    // The stored pointers stay valid because `graphs` is not changed during the selection.
    pairs.push_back({name, &it->second});
  }
  // Every criterion other than EdgeBic passes false.
  const bool use_bic = criterion == ast::ModelSelectionCriterion::EdgeBic;
  NIVOREL_ASSIGN_OR_RETURN(auto best, model_selection::select_best_graph(pairs, use_bic));
  auto it = graphs.find(best.first);
  if (it == graphs.end())
    return errors::fail(errors::Internal, msg::kSelectedMissing);
  return it->second;
}

}  // namespace nivorel::engine::flow_exec
