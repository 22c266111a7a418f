#include "reference_evidence_ir.hpp"

#include "core/engine/evidence/build_graph_from_evidence.hpp"

namespace nivorel::engine::evidence::reference {

errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_ir(
    const ::nivorel::evidence::EvidenceIR& evidence, const program::ProgramIR& program) {
  NIVOREL_ASSIGN_OR_RETURN(EvidenceContext context,
                           resolve_evidence_context(evidence.name, evidence.on_model,
                                                    program.belief_models, program.schemas));
  // The builder reads observations in tree form; the raised copy lives for
  // this call only.
  const ast::EvidenceDef raised = evidence.to_ast();
  return build_graph_from_evidence_with_context(raised.observations, *context.model,
                                                *context.schema);
}

}  // namespace nivorel::engine::evidence::reference
