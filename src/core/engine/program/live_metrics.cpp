/*
 * Finds which metrics a flow's metric exports need. It seeds the live set with the exported names
 * that some metric defines, then walks the definitions from last to first. Each live definition
 * adds, through collect_metric_dependencies, every defined metric that its expression names.
 */
#include "core/engine/program/live_metrics.hpp"

#include <ranges>

namespace nivorel::engine::flow_exec {

MetricNameSet compute_live_metrics(const flow::FlowIR& flow) {
  MetricNameSet names;
  for (const flow::MetricDefIR& def : flow.metrics) names.insert(def.name);
  MetricNameSet live;
  for (const flow::MetricExportDefIR& exp : flow.metric_exports) {
    // An export naming no defined metric adds nothing.
    if (names.contains(exp.metric)) live.insert(exp.metric);
  }
  // From the last definition back: a live metric makes live what it names,
  // which can only be defined before it.
  for (const flow::MetricDefIR& def : std::views::reverse(flow.metrics)) {
    // One reverse pass is enough. For example, if c uses b, b uses a, and c is exported, then
    // visiting c adds b, and visiting b later adds a.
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
      // A variable that names no defined metric is ignored.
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
      // Only the where expression is searched; without one, an exists adds nothing.
      if (x.where_expr) collect_metric_dependencies(**x.where_expr, names, live);
      return;
    }
  }
}

}  // namespace nivorel::engine::flow_exec
