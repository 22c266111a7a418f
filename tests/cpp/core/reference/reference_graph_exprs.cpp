/*
 * Evaluates the flow graph expressions that need no pipeline. A from_evidence graph is built from
 * the program's evidence, and a from_graph graph is looked up by alias in the prior result.
 * Pipeline and model selection are refused with Internal errors.
 */
#include "reference_graph_exprs.hpp"

#include "core/engine/flow_exec/evidence_graph.hpp"
#include "core/engine/flow_exec/flow_setup.hpp"
#include "util/message.hpp"

namespace nivorel::engine::flow_exec::reference {
namespace {

inline constexpr util::Message<0> kPipelineNotHere{"pipeline evaluation should be handled separately"};
inline constexpr util::Message<0> kSelectModelNotHere{
    "select_model evaluation should be handled in flow graph execution"};

}  // namespace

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
      return errors::fail(errors::Internal, kPipelineNotHere);
    case G::Kind::SelectModel:
      // Model selection breaks out so that the failure after the switch handles it, as it also
      // would for any kind outside the listed cases.
      break;
  }
  return errors::fail(errors::Internal, kSelectModelNotHere);
}

}  // namespace nivorel::engine::flow_exec::reference
