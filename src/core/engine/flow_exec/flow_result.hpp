// The outcome of one run of a flow, which is also the context a later run
// may take as its prior: the graphs the flow built, the graphs and metric
// values it exports, the metrics it computed, the graphs saved by snapshot
// steps, and two logs (one record per rule application, one per belief
// propagation step).
//
// Who fills what during a run: the driver creates the result (copying the
// prior's metric exports), inserts the graphs it builds into `graphs` and
// every graph export into `exports`; the pipeline steps append to the two
// logs and insert into `snapshots`; the metric step fills `metrics` and
// `metric_exports`. A later insert under the same key replaces the earlier
// value (insert_or_assign). On failure the whole result is dropped.
//
// Read as a prior by the next run: `exports`, then `snapshots`, by
// `from_graph`; `metric_exports` by metric imports (and copied whole into
// the new result). Nothing else of a prior is read.
//
// Iteration order of the maps is not part of the contract: whoever shows
// them sorts or looks up by name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/pass/rule_execution_audit.hpp"

namespace nivorel::engine::flow_exec {

// Hash of owned-text keys that also looks up by string_view without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// One rule application of a pipeline.
struct InterventionAuditEvent {
  std::string flow;   // the flow being run
  std::string graph;  // the flow graph whose pipeline ran the rule
  // "apply_rule#{i}" or "apply_ruleset#{i}[{j}]": i the position of the step
  // in its pipeline as optimized, j the rule's position in the ruleset.
  std::string transform;
  rule_exec::RuleExecutionAudit audit;

  bool operator==(const InterventionAuditEvent&) const = default;
};

// One belief-propagation step of a pipeline. The six figures are copied
// unchanged from what belief propagation reports; a run that did not
// converge is recorded with `converged` false and is not an error. The field
// names are the keys under which Python shows each record.
struct InferenceDiagnosticEvent {
  std::string flow;
  std::string graph;
  std::string transform;  // "infer_beliefs#{i}"
  std::string algorithm;  // always "loopy_sum_product"
  std::uint64_t iterations_run = 0;
  std::uint64_t max_iterations = 0;
  double final_max_message_delta = 0.0;
  std::uint64_t variable_count = 0;
  std::uint64_t connected_variable_count = 0;
  bool converged = false;

  bool operator==(const InferenceDiagnosticEvent&) const = default;
};

struct FlowResult {
  // One record per rule run by apply_rule and per rule of apply_ruleset, in
  // execution order.
  std::vector<InterventionAuditEvent> intervention_audit;
  // One record per infer_beliefs step, in execution order.
  std::vector<InferenceDiagnosticEvent> inference_diagnostics;
  // The graphs of the flow built so far, by their names in the flow. A
  // graph that only starts a pipeline, read by nothing after it, is handed
  // to that pipeline and is no longer listed (flow_plan.hpp).
  NameMap<graph::BeliefGraph> graphs;
  // Exported graphs by export alias.
  NameMap<graph::BeliefGraph> exports;
  // Every metric the flow computed, by metric name.
  NameMap<double> metrics;
  // Exported metric values by alias: the prior's, with this flow's own
  // exports laid over them.
  NameMap<double> metric_exports;
  // Graphs saved by snapshot steps, by snapshot name.
  NameMap<graph::BeliefGraph> snapshots;
};

}  // namespace nivorel::engine::flow_exec
