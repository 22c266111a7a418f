// Graphs a flow builds without a pipeline: from evidence or from a prior
// run.
#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/transforms.hpp"
#include "core/engine/program/compiled_program.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<graph::BeliefGraph> build_program_evidence_graph(std::string_view name,
                                                                    const CompiledProgram& program) {
  // The program keeps the block's tree form next to its intermediate form
  // (raising gives the same tree), and the optimized program's models and
  // schemas are the tree's, unchanged: building from the tree skips raising
  // the block on every run.
  const ast::EvidenceDef* block = program.last_evidence_def(name);
  if (block == nullptr)
    return errors::fail(errors::Internal, msg::kUnknownEvidence, name);
  return engine::evidence::build_graph_from_evidence(*block, program.tree());
}

errors::ExecResult<graph::BeliefGraph> eval_graph_expr(const flow::GraphExprIR& expr,
                                                       const CompiledProgram& program,
                                                       const FlowResult* prior) {
  using G = flow::GraphExprIR;
  switch (expr.kind()) {
    case G::Kind::FromEvidence:
      return build_program_evidence_graph(std::get<G::FromEvidence>(expr.variant).evidence,
                                          program);
    case G::Kind::FromGraph:
      return lookup_graph_from_prior(std::get<G::FromGraph>(expr.variant).alias, prior);
    case G::Kind::Pipeline:
      return errors::fail(errors::Internal, msg::kPipelineNotHere);
    case G::Kind::SelectModel:
      break;
  }
  return errors::fail(errors::Internal, msg::kSelectModelNotHere);
}

}  // namespace nivorel::engine::flow_exec
