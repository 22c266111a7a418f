/*
 * Runs one flow through run_flow_steps, with the two roads differing only in the FromEvidence
 * callback they hand over. run_flow's callback builds the named block from the program itself,
 * while run_flow_with_builder's callback finds the last declaration of the name and passes its
 * tree to the caller's builder. The shared_ptr overloads only dereference and forward to the
 * reference forms.
 */
#include "core/engine/flow_exec/run_flow.hpp"

#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/evidence_graph.hpp"
#include "core/engine/flow_exec/flow_runner.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<FlowResult> run_flow(const CompiledProgram& program, std::string_view flow_name,
                                        const FlowResult* prior) {
  // The lambda captures `program` by reference, so it is valid only for the duration of the
  // run_flow_steps call it is passed to.
  const FromEvidence from_evidence = [&](std::string_view name) {
    NIVOREL_ROAD("evidence.standard");
    return build_program_evidence_graph(name, program);
  };
  return run_flow_steps(program, flow_name, prior, from_evidence);
}

errors::ExecResult<FlowResult> run_flow(const std::shared_ptr<const CompiledProgram>& program,
                                        std::string_view flow_name, const FlowResult* prior) {
  // No null check: `program` must point to a program.
  return run_flow(*program, flow_name, prior);
}

errors::ExecResult<FlowResult> run_flow_with_builder(const CompiledProgram& program,
                                                     std::string_view flow_name,
                                                     const EvidenceGraphBuilder& builder,
                                                     const FlowResult* prior) {
  const FromEvidence from_evidence =
      [&](std::string_view name) -> errors::ExecResult<graph::BeliefGraph> {
    // A null result means the program declares no evidence block of this name. This is reported as
    // an Internal error, and the builder is never called.
    const ast::EvidenceDef* block = program.last_evidence_def(name);
    if (block == nullptr)
      return errors::fail(errors::Internal, msg::kUnknownEvidence, name);
    // The road counter is bumped only after the lookup succeeds, so unknown names are not counted
    // under this road.
    NIVOREL_ROAD("evidence.builder");
    return builder(*block);
  };
  return run_flow_steps(program, flow_name, prior, from_evidence);
}

errors::ExecResult<FlowResult> run_flow_with_builder(
    const std::shared_ptr<const CompiledProgram>& program, std::string_view flow_name,
    const EvidenceGraphBuilder& builder, const FlowResult* prior) {
  return run_flow_with_builder(*program, flow_name, builder, prior);
}

}  // namespace nivorel::engine::flow_exec
