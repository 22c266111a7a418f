/*
 * Computes a flow's metrics once its graphs are built, then copies the exported ones under their
 * aliases. The variables start as the imported values, overlaid by metrics already in the result,
 * and grow as each metric is computed, so a metric can read any earlier one. Each metric runs on
 * its named graph or on the flow's last declared graph.
 */
#include "core/engine/flow_exec/flow_metrics.hpp"

#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/flow_exec/metric_messages.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/labelled_nodes.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<void> evaluate_metrics(const FlowPlan& plan, const FlowResult* prior, FlowResult& result,
                                          const metrics::MetricRegistry& registry) {
  const flow::FlowIR& flow = *plan.flow;
  // This returns before the no-graphs check, so a flow with no graphs and no metric work succeeds.
  if (flow.metrics.empty() && flow.metric_exports.empty() && flow.metric_imports.empty()) return {};
  if (flow.graphs.empty()) {
    return errors::fail(errors::Internal, msg::kNoGraphsForMetrics);
  }
  // The last declared graph, whatever the order the graphs ran in.
  const std::string& default_target = flow.graphs.back().name;

  metrics::MetricVariables variables;
  for (const auto& [name, value] : import_metric_bindings(flow.metric_imports, prior)) {
    variables.insert_or_assign(name, value);
  }
  // Metrics already in the result override imports of the same name.
  for (const auto& [name, value] : result.metrics) variables.insert_or_assign(name, value);

  // The graphs stay as they are until the step ends: each label's node
  // list is built once for all the metrics that walk it.
  const metrics::LabelledNodesScope labelled_nodes;

  for (const MetricPlan& metric : plan.metrics) {
    const flow::MetricDefIR& def = *metric.def;
    double value = 0.0;
    if (metric.literal) {
      value = *metric.literal;
    } else {
      const std::string& target = def.on_graph ? *def.on_graph : default_target;
      auto g = result.graphs.find(target);
      if (g == result.graphs.end()) {
        return errors::fail(errors::Internal, msg::kMetricTargetMissing, def.name, target);
      }
      NIVOREL_ASSIGN_OR_RETURN(value, metrics::eval_metric_expr(metric.expr, g->second, registry, variables));
    }
    result.metrics.insert_or_assign(def.name, value);
    // Adding the value here lets every later metric in declaration order read it.
    variables.insert_or_assign(def.name, value);
  }

  for (const flow::MetricExportDefIR& exp : flow.metric_exports) {
    // Exports look up result.metrics rather than the variables, so a metric that is only imported
    // cannot be re-exported this way.
    auto it = result.metrics.find(exp.metric);
    if (it == result.metrics.end()) {
      return errors::fail(errors::Internal, msg::kUnknownExportedMetric, exp.metric);
    }
    result.metric_exports.insert_or_assign(exp.alias, it->second);
  }
  return {};
}

}  // namespace nivorel::engine::flow_exec
