// The metric step of a flow run: after every graph of the flow is built,
// compute the flow's metrics in declaration order, then its metric exports.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_expr_evaluator.hpp"
#include "core/metrics/metric_registry.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::graph {
class BeliefGraph;
}

namespace nivorel::engine::flow_exec {

using MetricNameSet = std::unordered_set<std::string, metrics::TextHash, std::equal_to<>>;

// The flow graph of a name, or null when the flow built none.
using GraphLookup = std::function<const graph::BeliefGraph*(std::string_view name)>;

// What the metric step reads and fills.
struct MetricStepIo {
  // The flow's graphs by name (the run's graph map).
  GraphLookup find_graph;
  // The import bindings of the run (local name -> value imported from the
  // prior's metric exports); they are the starting metric variables.
  const metrics::MetricVariables& import_bindings;
  // Filled: every computed metric by name (a later definition of a name
  // replaces the earlier value); entries already present are also
  // visible to the expressions as variables.
  metrics::MetricVariables& metrics;
  // Filled: metric exports by alias, over whatever is there (the prior's).
  metrics::MetricVariables& metric_exports;
};

// Steps, in order: nothing to do without metrics, metric exports and
// metric imports; Internal "no graphs defined for metric evaluation" when
// the flow has no graph; each metric in declaration order on its `on`
// graph, else on the flow's last declared graph (a metric that no export
// needs and whose expression is a literal takes its value without its
// graph); then each metric export. The first error ends the step.
[[nodiscard]] errors::ExecResult<void> evaluate_metrics(const flow::FlowIR& flow, MetricStepIo io,
                                                        FlowExprEvaluator& evaluator);

// The metrics that the flow's metric exports need: the exported ones and
// every metric they name, directly or through other metrics.
[[nodiscard]] MetricNameSet compute_live_metrics(const flow::FlowIR& flow);

// Adds to `live` every variable of `expression` that is in `names`
// (arguments of calls and the where expressions of exists included).
void collect_metric_dependencies(const expr::ExprIR& expression, const MetricNameSet& names, MetricNameSet& live);

}  // namespace nivorel::engine::flow_exec
