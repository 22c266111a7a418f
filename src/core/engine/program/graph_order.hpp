// The order in which a flow builds its graphs: every graph after the graphs
// it names (a pipeline after its start graph, a model selection after all
// its candidates).
#pragma once

#include <cstddef>
#include <vector>

#include "core/engine/errors.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::flow_exec {

// Positions into flow.graphs in execution order. Repeated passes over the
// graphs still waiting, each in declaration order: a graph is placed as soon
// as what it names is placed (within the same pass too), so ties keep
// declaration order. Graphs from evidence or from a prior graph name
// nothing of the flow and go first. A flow without graphs has an empty
// order.
// Errors (Internal): a graph name declared twice in the flow (checked before
// anything is ordered); a pass that places nothing while graphs wait, naming
// the waiting graphs in byte order (a missing name, a self-reference and a
// cycle all end there).
[[nodiscard]] errors::ExecResult<std::vector<std::size_t>> build_graph_execution_plan(
    const flow::FlowIR& flow);

}  // namespace nivorel::engine::flow_exec
