// Flow checks: model selections, prune predicates, then metrics (target
// graph, required builder arguments, expression).
#include <string>

#include "frontend/validate/messages.hpp"
#include "frontend/validate/metric_expr_checks.hpp"
#include "frontend/validate/stage_checks.hpp"

namespace nivorel::validate {

namespace {

// Model-selection failures carry neither context nor span: the message names
// the flow and the graph itself.
CheckResult check_select_model(const ast::FlowDef& flow, const ast::GraphDef& graph,
                               const ast::GraphExpr::SelectModel& select, const NameSet& graph_names) {
  auto fail = [](std::string message) -> CheckResult {
    return util::fail(errors::FrontendError::validation(std::move(message), std::nullopt, std::nullopt));
  };
  // Fewer than two candidates fails, including zero.
  if (select.candidates.size() < 2) return fail(util::format(msg::kSelectTooFew, flow.name, graph.name));
  NameSet earlier;
  // Each candidate is tested for self-reference, then for being unknown, then for being a
  // duplicate, and the first failing candidate is reported. Self is tested first because the
  // graph's own name is in graph_names.
  for (const std::string& candidate : select.candidates) {
    if (candidate == graph.name) return fail(util::format(msg::kSelectSelf, flow.name, graph.name));
    if (!contains(graph_names, candidate))
      return fail(util::format(msg::kSelectUnknown, flow.name, graph.name, candidate));
    if (!earlier.insert(candidate).second)
      return fail(util::format(msg::kSelectDuplicate, flow.name, graph.name, candidate));
  }
  return {};
}

CheckResult check_metric(const ast::FlowDef& flow, const ast::MetricDef& metric, const NameSet& graph_names,
                         const NameSet& metric_vars, std::optional<errors::SourceRange> span) {
  const errors::ValidationContext context = errors::ValidationContext::FlowMetric{flow.name, metric.name};
  auto fail = [&](std::string message) -> CheckResult {
    return util::fail(validation_error(std::move(message), context, span));
  };
  // A metric without on_graph skips this check.
  if (metric.on_graph && !contains(graph_names, *metric.on_graph)) {
    return fail(util::format(msg::kMetricUnknownGraph, flow.name, metric.name, *metric.on_graph));
  }
  // Only a top-level call to a metric builder has its required arguments checked here.
  if (const auto* call = metric.expr.get_if<ast::ExprAst::Call>(); call && is_metric_builder(call->name)) {
    if (auto missing = missing_builder_argument(call->name, split_args(call->args))) return fail(std::move(*missing));
  }
  return validate_metric_expr_scoped(metric.expr, metric_vars, MetricFlags{}, context, span);
}

}  // namespace

CheckResult check_flow(const ast::FlowDef& flow, const FlowSourceEntry* entry) {
  NameSet graph_names;
  // All names are collected first, so a select_model may name a graph defined later in the flow.
  for (const ast::GraphDef& g : flow.graphs) graph_names.insert(g.name);

  // The index of each prune transform among all prune transforms of the flow, in graph order and
  // then transform order. It picks the span from entry->prune_spans.
  std::size_t prune_count = 0;
  for (const ast::GraphDef& graph : flow.graphs) {
    if (const auto* select = graph.expr.get_if<ast::GraphExpr::SelectModel>()) {
      if (CheckResult r = check_select_model(flow, graph, *select, graph_names); !r) return r;
    } else if (const auto* pipeline = graph.expr.get_if<ast::GraphExpr::Pipeline>()) {
      for (const ast::Transform& t : pipeline->transforms) {
        const auto* prune = t.get_if<ast::Transform::PruneEdges>();
        if (prune == nullptr) continue;
        const errors::ValidationContext context =
            errors::ValidationContext::PrunePredicate{flow.name, graph.name, prune->edge_type};
        std::optional<errors::SourceRange> span;
        if (const errors::SourceRange* s = entry_at(entry ? &entry->prune_spans : nullptr, prune_count)) span = *s;
        if (CheckResult r = validate_prune_predicate_with_ctx(prune->predicate, context, span); !r) return r;
        ++prune_count;
      }
    }
  }

  // Starts with the imports. Each metric's name is added only after it is checked, so a metric can
  // use imports and earlier metrics but not itself or later ones.
  NameSet metric_vars;
  for (const ast::MetricImportDef& import : flow.metric_imports) metric_vars.insert(import.local_name);
  for (std::size_t i = 0; i < flow.metrics.size(); ++i) {
    const ast::MetricDef& metric = flow.metrics[i];
    std::optional<errors::SourceRange> span;
    if (const errors::SourceRange* s = entry_at(entry ? &entry->metric_spans : nullptr, i)) span = *s;
    if (CheckResult r = check_metric(flow, metric, graph_names, metric_vars, span); !r) return r;
    metric_vars.insert(metric.name);
  }
  return {};
}

}  // namespace nivorel::validate
