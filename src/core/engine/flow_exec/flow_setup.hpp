// The steps of a run around graph building: the new result, the imported
// metric values, graphs taken from a prior run, and graph exports.
#pragma once

#include <span>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::flow_exec {

// Imported metric values by local name: the global variables of every rule
// the flow runs and the starting variables of its metric step.
using ImportBindings = NameMap<double>;

// An empty result holding a copy of the prior's metric exports (nothing
// else of the prior is carried over).
[[nodiscard]] FlowResult initialize_flow_result(const FlowResult* prior);

// Local name -> value for each import, in declaration order, whose source
// alias the prior's metric exports hold (a later import of one local name
// replaces the earlier binding). Imports the prior cannot serve are skipped
// without an error: the name stays unbound and fails where it is used.
[[nodiscard]] ImportBindings import_metric_bindings(
    std::span<const flow::MetricImportDefIR> imports, const FlowResult* prior);

// A copy of the prior's exported graph of that name, else of its snapshot
// of that name. Internal error when there is no prior or neither holds it.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> lookup_graph_from_prior(
    std::string_view name, const FlowResult* prior);

// Each export in declaration order puts a copy of the named flow graph into
// `result.exports` under its alias (a later export of an alias replaces the
// earlier one). Internal error for a graph the flow did not build.
[[nodiscard]] errors::ExecResult<void> handle_exports(std::span<const flow::ExportDefIR> exports,
                                                      FlowResult& result);

}  // namespace nivorel::engine::flow_exec
