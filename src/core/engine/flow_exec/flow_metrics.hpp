// The metric step of a flow run: after every graph of the flow is built,
// compute the flow's metrics in declaration order, then its metric exports.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_plan.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/metrics/metric_registry.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::flow_exec {

using MetricNameSet = std::unordered_set<std::string, metrics::TextHash, std::equal_to<>>;

// Steps, in order: nothing to do without metrics, metric exports and
// metric imports; Internal "no graphs defined for metric evaluation" when
// the flow has no graph; the metric variables start as the import bindings
// (import_metric_bindings of the flow's imports and `prior`) and whatever
// `result.metrics` already holds; each metric in declaration order is
// evaluated (metrics::eval_metric_expr with `registry`) on its `on` graph,
// else on the flow's last declared graph (both looked up in
// `result.graphs`), and inserted into `result.metrics` and the variables (a
// later definition of a name replaces the value); a metric the plan gives a
// literal value (a literal that no export needs) takes it without its graph
// being looked up. Then each metric export inserts alias -> value into
// `result.metric_exports`. The first error ends the step.
[[nodiscard]] errors::ExecResult<void> evaluate_metrics(const FlowPlan& plan, const FlowResult* prior,
                                                        FlowResult& result,
                                                        const metrics::MetricRegistry& registry);

// The metrics that the flow's metric exports need: the exported ones and
// every metric they name, directly or through other metrics.
[[nodiscard]] MetricNameSet compute_live_metrics(const flow::FlowIR& flow);

// Adds to `live` every variable of `expression` that is in `names`
// (arguments of calls and the where expressions of exists included).
void collect_metric_dependencies(const expr::ExprIR& expression, const MetricNameSet& names, MetricNameSet& live);

}  // namespace nivorel::engine::flow_exec
