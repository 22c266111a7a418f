#include "core/engine/flow_exec/evidence_graph.hpp"

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/program/compiled_program.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> build_program_evidence_graph(std::string_view name,
                                                                    const CompiledProgram& program) {
  // The block and the models and schemas it is built against, all in tree
  // form: the optimizer leaves evidence blocks, schemas and belief models as
  // written, so the compiled program's tree holds them as optimized.
  const ast::EvidenceDef* block = program.last_evidence_def(name);
  if (block == nullptr)
    return errors::fail(errors::Internal, msg::kUnknownEvidence, name);
  return engine::evidence::build_graph_from_evidence(*block, program.tree());
}

}  // namespace nivorel::engine::flow_exec
