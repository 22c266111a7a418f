// Which metrics of a flow a run must evaluate: those its metric exports
// need. The plan gives every other metric whose expression is a literal its
// value without evaluation.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>

#include "core/engine/metrics/metric_registry.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::flow_exec {

using MetricNameSet = std::unordered_set<std::string, metrics::TextHash, std::equal_to<>>;

// The metrics that the flow's metric exports need: the exported ones and
// every metric they name, directly or through other metrics.
[[nodiscard]] MetricNameSet compute_live_metrics(const flow::FlowIR& flow);

// Adds to `live` every variable of `expression` that is in `names`
// (arguments of calls and the where expressions of exists included).
void collect_metric_dependencies(const expr::ExprIR& expression, const MetricNameSet& names, MetricNameSet& live);

}  // namespace nivorel::engine::flow_exec
