#include "core/engine/flow_exec/flow_metrics.hpp"

#include <ranges>

#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/flow_exec/metric_messages.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::flow_exec {

errors::ExecResult<void> evaluate_metrics(const FlowPlan& plan, const FlowResult* prior, FlowResult& result,
                                          const metrics::MetricRegistry& registry) {
  const flow::FlowIR& flow = *plan.flow;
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
  for (const auto& [name, value] : result.metrics) variables.insert_or_assign(name, value);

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
    variables.insert_or_assign(def.name, value);
  }

  for (const flow::MetricExportDefIR& exp : flow.metric_exports) {
    auto it = result.metrics.find(exp.metric);
    if (it == result.metrics.end()) {
      return errors::fail(errors::Internal, msg::kUnknownExportedMetric, exp.metric);
    }
    result.metric_exports.insert_or_assign(exp.alias, it->second);
  }
  return {};
}

MetricNameSet compute_live_metrics(const flow::FlowIR& flow) {
  MetricNameSet names;
  for (const flow::MetricDefIR& def : flow.metrics) names.insert(def.name);
  MetricNameSet live;
  for (const flow::MetricExportDefIR& exp : flow.metric_exports) {
    if (names.contains(exp.metric)) live.insert(exp.metric);
  }
  // From the last definition back: a live metric makes live what it names,
  // which can only be defined before it.
  for (const flow::MetricDefIR& def : std::views::reverse(flow.metrics)) {
    if (live.contains(def.name)) collect_metric_dependencies(def.expr, names, live);
  }
  return live;
}

void collect_metric_dependencies(const expr::ExprIR& e, const MetricNameSet& names, MetricNameSet& live) {
  switch (e.kind()) {
    case expr::ExprIRKind::Number:
    case expr::ExprIRKind::Bool:
      return;
    case expr::ExprIRKind::Var: {
      const std::string& name = e.as<expr::ExprIR::Var>().name;
      if (names.contains(name)) live.insert(name);
      return;
    }
    case expr::ExprIRKind::Field:
      collect_metric_dependencies(*e.as<expr::ExprIR::Field>().target, names, live);
      return;
    case expr::ExprIRKind::Call:
      for (const expr::CallArgIR& arg : e.as<expr::ExprIR::Call>().args) {
        collect_metric_dependencies(arg.expr(), names, live);
      }
      return;
    case expr::ExprIRKind::Unary:
      collect_metric_dependencies(*e.as<expr::ExprIR::Unary>().expr, names, live);
      return;
    case expr::ExprIRKind::Binary: {
      const auto& b = e.as<expr::ExprIR::Binary>();
      collect_metric_dependencies(*b.left, names, live);
      collect_metric_dependencies(*b.right, names, live);
      return;
    }
    case expr::ExprIRKind::Exists: {
      const auto& x = e.as<expr::ExprIR::Exists>();
      if (x.where_expr) collect_metric_dependencies(**x.where_expr, names, live);
      return;
    }
  }
}

}  // namespace nivorel::engine::flow_exec
