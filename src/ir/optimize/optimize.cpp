#include "ir/optimize/optimize.hpp"

#include <algorithm>
#include <utility>

namespace nivorel::optimize {
namespace {

using expr::ExprIR;
using flow::TransformIR;

const ConstantMap kNoConstants;

// Exists subqueries are evaluated in a rule's where clause only; action
// expressions, prune predicates and metrics report them as errors.
ExprIR fold_outside_where(const ExprIR& e, const ConstantMap& constants) {
  return fold_expr(e, constants, ExistsSubqueries::Refused);
}

// Rules see no metric constants: only literals fold. The rule is folded
// where it stands (only expressions change; every other field stays), so a
// large rule never exists twice.
rule::RuleIR fold_rule(rule::RuleIR&& r) {
  if (r.where_expr) r.where_expr = fold_expr(std::move(*r.where_expr), kNoConstants);
  for (rule::ActionIR& a : r.actions) {
    if (ExprIR* e = a.expression()) *e = fold_expr(std::move(*e), kNoConstants, ExistsSubqueries::Refused);
  }
  return std::move(r);
}

flow::GraphDefIR optimize_graph(const flow::GraphDefIR& g) {
  if (const auto* pipeline = g.expr.get_if<flow::GraphExprIR::Pipeline>()) {
    return {g.name, flow::GraphExprIR::Pipeline{pipeline->start, optimize_transforms(pipeline->transforms)}};
  }
  return g;
}

// Metrics in declaration order, with one constant map per flow: metrics of
// other flows never see it.
std::vector<flow::MetricDefIR> optimize_metrics(const std::vector<flow::MetricDefIR>& metrics) {
  std::vector<flow::MetricDefIR> out;
  out.reserve(metrics.size());
  ConstantMap constants;
  for (const flow::MetricDefIR& metric : metrics) {
    out.push_back(flow::MetricDefIR{metric.name, metric.on_graph, fold_outside_where(metric.expr, constants)});
    if (auto value = out.back().expr.constant_value()) {
      constants.insert_or_assign(metric.name, *value);
    } else {
      // A later, non-constant metric of the same name hides the earlier value.
      constants.erase(metric.name);
    }
  }
  return out;
}

flow::FlowIR optimize_flow(const flow::FlowIR& f) {
  flow::FlowIR out;
  out.name = f.name;
  out.on_model = f.on_model;
  out.graphs.reserve(f.graphs.size());
  for (const flow::GraphDefIR& g : f.graphs) out.graphs.push_back(optimize_graph(g));
  out.metrics = optimize_metrics(f.metrics);
  out.exports = f.exports;
  out.metric_exports = f.metric_exports;
  out.metric_imports = f.metric_imports;
  return out;
}

}  // namespace

std::vector<TransformIR> optimize_transforms(const std::vector<TransformIR>& transforms) {
  std::vector<TransformIR> out;
  out.reserve(transforms.size());
  for (const TransformIR& t : transforms) {
    if (const auto* set = t.get_if<TransformIR::ApplyRuleset>()) {
      if (set->rules.empty()) continue;
      if (set->rules.size() == 1) {
        out.push_back(TransformIR{TransformIR::ApplyRule{set->rules.front()}});
        continue;
      }
      out.push_back(t);
      continue;
    }
    if (const auto* prune = t.get_if<TransformIR::PruneEdges>()) {
      ExprIR predicate = fold_outside_where(prune->predicate, kNoConstants);
      if (auto value = predicate.constant_value()) {
        // Constantly false: the step would remove nothing.
        if (*value == 0.0) continue;
        predicate = ExprIR::boolean(true);
      }
      out.push_back(TransformIR{TransformIR::PruneEdges{prune->edge_type, std::move(predicate)}});
      continue;
    }
    out.push_back(t);
  }
  return out;
}

std::set<std::string, std::less<>> referenced_rule_names(const std::vector<flow::FlowIR>& flows) {
  std::set<std::string, std::less<>> names;
  for (const flow::FlowIR& f : flows) {
    for (const flow::GraphDefIR& g : f.graphs) {
      const auto* pipeline = g.expr.get_if<flow::GraphExprIR::Pipeline>();
      if (pipeline == nullptr) continue;
      for (const TransformIR& t : pipeline->transforms) {
        if (const auto* one = t.get_if<TransformIR::ApplyRule>()) names.insert(one->rule);
        if (const auto* set = t.get_if<TransformIR::ApplyRuleset>()) {
          names.insert(set->rules.begin(), set->rules.end());
        }
      }
    }
  }
  return names;
}

void eliminate_unreferenced_rules(std::vector<rule::RuleIR>& rules,
                                  const std::set<std::string, std::less<>>& referenced) {
  std::erase_if(rules, [&](const rule::RuleIR& r) { return !referenced.contains(r.name); });
}

program::ProgramIR lower_and_optimize(const ast::ProgramAst& tree) {
  program::ProgramIR out;
  out.flows.reserve(tree.flows.size());
  for (const ast::FlowDef& f : tree.flows) out.flows.push_back(optimize_flow(flow::FlowIR::from(f)));
  auto referenced = referenced_rule_names(out.flows);
  for (const ast::RuleDef& r : tree.rules) {
    if (referenced.contains(r.name)) out.rules.push_back(fold_rule(rule::RuleIR::from(r)));
  }
  return out;
}

program::ProgramIR optimize_program(const program::ProgramIR& program) {
  program::ProgramIR out;
  out.schemas = program.schemas;
  out.belief_models = program.belief_models;
  out.evidences = program.evidences;
  out.flows.reserve(program.flows.size());
  for (const flow::FlowIR& f : program.flows) out.flows.push_back(optimize_flow(f));
  // The references are read from the rewritten pipelines. Folding a rule
  // never changes its name, so only the rules that stay are folded.
  auto referenced = referenced_rule_names(out.flows);
  for (const rule::RuleIR& r : program.rules) {
    if (referenced.contains(r.name)) out.rules.push_back(fold_rule(r.clone()));
  }
  return out;
}

}  // namespace nivorel::optimize
