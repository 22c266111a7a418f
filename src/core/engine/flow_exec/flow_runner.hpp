// The steps both roads of a run share, as the flow's plan lays them out; the
// roads differ only in how a from_evidence graph is built.
#pragma once

#include <functional>
#include <string_view>

#include "core/engine/flow_exec/flow_result.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec {

// Builds the graph of a from_evidence expression naming `evidence`.
using FromEvidence = std::function<errors::ExecResult<graph::BeliefGraph>(std::string_view evidence)>;

[[nodiscard]] errors::ExecResult<FlowResult> run_flow_steps(const CompiledProgram& program,
                                                            std::string_view flow_name,
                                                            const FlowResult* prior,
                                                            const FromEvidence& from_evidence);

}  // namespace nivorel::engine::flow_exec
