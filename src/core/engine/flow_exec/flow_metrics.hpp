// The metric step of a flow run: after every graph of the flow is built,
// compute the flow's metrics in declaration order, then its metric exports.
#pragma once

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "core/engine/program/flow_plan.hpp"

namespace nivorel::engine::flow_exec {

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
// `result.metric_exports`. The first error ends the step. The graphs do not
// change while the step runs, so each label's list of nodes is built once
// for all its metrics (metrics/labelled_nodes.hpp).
[[nodiscard]] errors::ExecResult<void> evaluate_metrics(const FlowPlan& plan, const FlowResult* prior,
                                                        FlowResult& result,
                                                        const metrics::MetricRegistry& registry);

}  // namespace nivorel::engine::flow_exec
