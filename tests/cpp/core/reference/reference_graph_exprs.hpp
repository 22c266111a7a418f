// One entry for the graphs a flow builds without a pipeline, as the tests
// ask for them by graph expression: a from_evidence graph built from the
// program's evidence blocks (the standard road), a from_graph one copied
// from the prior. The run's driver builds these itself from its plan; this
// entry lets a test reach the same pieces, and refuses the two kinds the
// driver builds in other ways.
#pragma once

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec::reference {

// Internal "pipeline evaluation should be handled separately" for a
// pipeline and "select_model evaluation should be handled in flow graph
// execution" for a model selection.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> eval_graph_expr(
    const flow::GraphExprIR& expr, const CompiledProgram& program, const FlowResult* prior);

}  // namespace nivorel::engine::flow_exec::reference
