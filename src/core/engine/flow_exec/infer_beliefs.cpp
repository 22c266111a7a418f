// The infer_beliefs step: loopy belief propagation with the one fixed
// configuration every flow uses, and one diagnostic record. A run that does
// not converge is reported in the record, not as an error.
#include <utility>

#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> infer_beliefs(graph::BeliefGraph graph,
                                                     ApplyContext& context) {
  const belief_propagation::LoopyBpConfig config{
      .max_iterations = 32,
      .damping = 0.35,
      .convergence_tolerance = 1e-5,
      .coupling_strength = 0.6,
  };
  NIVOREL_ASSIGN_OR_RETURN(
      auto ran,
      belief_propagation::run_loopy_belief_propagation_with_config_diagnostics(std::move(graph), config));
  const auto& d = ran.diagnostics;
  context.result.inference_diagnostics.push_back(InferenceDiagnosticEvent{
      .flow = std::string(context.flow_name),
      .graph = std::string(context.graph_name),
      .transform = util::format(msg::kInferBeliefsLabel, context.position),
      .algorithm = std::string(msg::kBeliefPropagationAlgorithm),
      .iterations_run = d.iterations_run,
      .max_iterations = d.max_iterations,
      .final_max_message_delta = d.final_max_message_delta,
      .variable_count = d.variable_count,
      .connected_variable_count = d.connected_variable_count,
      .converged = d.converged,
  });
  return std::move(ran.graph);
}

}  // namespace nivorel::engine::flow_exec
