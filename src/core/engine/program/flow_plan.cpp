/*
 * Works out, once at compile time, the plan a run of one flow reads. build_flow_plan first orders
 * the graphs with build_graph_execution_plan, then plans each declared graph (rule names resolved
 * through the caller's lookup, prune predicates converted to tree form). It then marks which
 * pipelines may take their start graph, and finally gives each metric either a literal or a
 * tree-form expression, using compute_live_metrics. mark_taken_starts reads both plan.order and
 * plan.graphs, so it must run after both are filled. The plan holds pointers into the flow, so the
 * flow must outlive it.
 */
#include "core/engine/program/flow_plan.hpp"

#include <utility>

#include "core/engine/program/graph_order.hpp"
#include "core/engine/program/live_metrics.hpp"

namespace nivorel::engine::flow_exec {

StepPlan build_step_plan(const flow::TransformIR& transform, const RuleLookup& rules) {
  using T = flow::TransformIR;
  StepPlan step;
  step.transform = &transform;
  if (const auto* one = transform.get_if<T::ApplyRule>()) {
    // The lookup may return nullptr; that null entry is kept in place so the step can report the
    // unknown rule when it reaches it.
    step.rules.push_back(rules(one->rule));
  } else if (const auto* set = transform.get_if<T::ApplyRuleset>()) {
    step.rules.reserve(set->rules.size());
    for (const std::string& name : set->rules) step.rules.push_back(rules(name));
  } else if (const auto* prune = transform.get_if<T::PruneEdges>()) {
    // Converted to tree form once here, so runs do not redo it.
    step.predicate = expr_eval::PrunePredicate(prune->predicate.to_ast());
  }
  return step;
}

namespace {

GraphPlan plan_graph(const flow::GraphDefIR& def, const RuleLookup& rules) {
  GraphPlan graph;
  graph.def = &def;
  // Any graph that is not a pipeline keeps an empty step list.
  if (const auto* pipeline = def.expr.get_if<flow::GraphExprIR::Pipeline>()) {
    graph.steps.reserve(pipeline->transforms.size());
    for (const flow::TransformIR& t : pipeline->transforms) graph.steps.push_back(build_step_plan(t, rules));
  }
  return graph;
}

// Marks the pipelines whose start graph is read by nothing after them.
void mark_taken_starts(const flow::FlowIR& flow, FlowPlan& plan) {
  using G = flow::GraphExprIR;
  // Only graphs placed after position `from` count, but every metric and every export counts
  // wherever it is declared.
  auto read_later = [&](std::string_view name, std::size_t from) {
    for (std::size_t k = from; k < plan.order.size(); ++k) {
      const G& expr = flow.graphs[plan.order[k]].expr;
      if (const auto* p = expr.get_if<G::Pipeline>(); p && p->start == name) return true;
      if (const auto* sel = expr.get_if<G::SelectModel>()) {
        for (const std::string& c : sel->candidates) {
          if (c == name) return true;
        }
      }
    }
    for (const flow::MetricDefIR& m : flow.metrics) {
      // A metric without a target reads the last declared graph.
      const std::string& target = m.on_graph ? *m.on_graph : flow.graphs.back().name;
      if (target == name) return true;
    }
    for (const flow::ExportDefIR& e : flow.exports) {
      if (e.graph == name) return true;
    }
    return false;
  };
  // When ordering failed, order is empty and every take_start stays false.
  for (std::size_t k = 0; k < plan.order.size(); ++k) {
    GraphPlan& graph = plan.graphs[plan.order[k]];
    if (const auto* p = graph.def->expr.get_if<G::Pipeline>()) {
      // For example, with order a, b (pipeline from a), c (pipeline from a): b gets false because
      // c reads a later, and c gets true.
      graph.take_start = !read_later(p->start, k + 1);
    }
  }
}

}  // namespace

FlowPlan build_flow_plan(const flow::FlowIR& flow, const RuleLookup& rules) {
  FlowPlan plan;
  plan.flow = &flow;
  if (auto order = build_graph_execution_plan(flow)) {
    plan.order = std::move(*order);
  } else {
    plan.order_error = std::move(order).error();
  }
  plan.graphs.reserve(flow.graphs.size());
  // Kept in declaration order, so the positions in plan.order index this list.
  for (const flow::GraphDefIR& def : flow.graphs) plan.graphs.push_back(plan_graph(def, rules));
  mark_taken_starts(flow, plan);

  // A metric that no export needs and whose expression is a literal takes
  // its value without evaluation; every other one is evaluated.
  const MetricNameSet live = compute_live_metrics(flow);
  plan.metrics.reserve(flow.metrics.size());
  for (const flow::MetricDefIR& def : flow.metrics) {
    MetricPlan metric;
    metric.def = &def;
    // A live metric never gets a literal; a non-live one gets one only if its expression is
    // constant.
    if (!live.contains(def.name)) metric.literal = def.expr.constant_value();
    // Either the literal or the expression is set, never both.
    if (!metric.literal) metric.expr = def.expr.to_ast();
    plan.metrics.push_back(std::move(metric));
  }
  return plan;
}

}  // namespace nivorel::engine::flow_exec
