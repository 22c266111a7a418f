/*
 * Sets up what a run takes from a prior run and publishes its graphs at the end. The first two
 * functions read only the prior's `metric_exports`, and graph lookup reads its `exports` and
 * `snapshots`. `handle_exports` reads `result.graphs`, so it only finds graphs the flow has
 * already built into the result.
 */
#include "core/engine/flow_exec/flow_setup.hpp"

#include "core/engine/flow_exec/driver_messages.hpp"

namespace nivorel::engine::flow_exec {

FlowResult initialize_flow_result(const FlowResult* prior) {
  FlowResult result;
  if (prior != nullptr) result.metric_exports = prior->metric_exports;
  return result;
}

ImportBindings import_metric_bindings(std::span<const flow::MetricImportDefIR> imports,
                                      const FlowResult* prior) {
  ImportBindings bindings;
  // A null prior and a prior with no metric exports both give empty bindings before the import
  // list is walked.
  if (prior == nullptr || prior->metric_exports.empty()) return bindings;
  for (const auto& imp : imports) {
    auto it = prior->metric_exports.find(imp.source_alias);
    if (it != prior->metric_exports.end()) bindings.insert_or_assign(imp.local_name, it->second);
  }
  return bindings;
}

errors::ExecResult<graph::BeliefGraph> lookup_graph_from_prior(std::string_view name,
                                                               const FlowResult* prior) {
  if (prior != nullptr) {
    if (auto it = prior->exports.find(name); it != prior->exports.end()) return it->second;
    if (auto it = prior->snapshots.find(name); it != prior->snapshots.end()) return it->second;
  }
  // Reached both for a null prior and for a name in neither map.
  return errors::fail(errors::Internal, msg::kGraphNotInPrior, name);
}

errors::ExecResult<void> handle_exports(std::span<const flow::ExportDefIR> exports,
                                        FlowResult& result) {
  for (const auto& ex : exports) {
    auto it = result.graphs.find(ex.graph);
    if (it == result.graphs.end())
      return errors::fail(errors::Internal, msg::kUnknownExportGraph, ex.graph);
    result.exports.insert_or_assign(ex.alias, it->second);
  }
  return {};
}

}  // namespace nivorel::engine::flow_exec
