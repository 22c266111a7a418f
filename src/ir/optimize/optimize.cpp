#include "ir/optimize/optimize.hpp"

#include <algorithm>
#include <utility>

namespace nivorel::optimize {
namespace {

using expr::ExprIR;
using flow::TransformIR;

const ConstantMap kNoConstants;

void fold_rule(rule::RuleIR& r) {
  if (r.where_expr) r.where_expr = fold_expr(*r.where_expr, kNoConstants);
  for (rule::ActionIR& action : r.actions) {
    if (ExprIR* e = action.expression()) *e = fold_expr(*e, kNoConstants);
  }
}

void optimize_metrics(flow::FlowIR& f) {
  ConstantMap constants;  // one per flow: metrics of other flows never see it
  for (flow::MetricDefIR& metric : f.metrics) {
    metric.expr = fold_expr(metric.expr, constants);
    if (auto value = metric.expr.constant_value()) {
      constants.insert_or_assign(metric.name, *value);
    } else if (auto it = constants.find(metric.name); it != constants.end()) {
      // A later, non-constant metric of the same name hides the earlier value.
      constants.erase(it);
    }
  }
}

}  // namespace

std::vector<TransformIR> optimize_transforms(const std::vector<TransformIR>& transforms) {
  std::vector<TransformIR> out;
  out.reserve(transforms.size());
  for (const TransformIR& t : transforms) {
    if (const auto* set = std::get_if<TransformIR::ApplyRuleset>(&t.variant)) {
      if (set->rules.empty()) continue;
      if (set->rules.size() == 1) {
        out.push_back(TransformIR{TransformIR::ApplyRule{set->rules.front()}});
        continue;
      }
      out.push_back(t);
      continue;
    }
    if (const auto* prune = std::get_if<TransformIR::PruneEdges>(&t.variant)) {
      ExprIR predicate = fold_expr(prune->predicate, kNoConstants);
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
      const auto* pipeline = std::get_if<flow::GraphExprIR::Pipeline>(&g.expr.variant);
      if (pipeline == nullptr) continue;
      for (const TransformIR& t : pipeline->transforms) {
        if (const auto* one = std::get_if<TransformIR::ApplyRule>(&t.variant)) names.insert(one->rule);
        if (const auto* set = std::get_if<TransformIR::ApplyRuleset>(&t.variant)) {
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

program::ProgramIR optimize_program(const program::ProgramIR& program) {
  program::ProgramIR out = program.clone();
  for (rule::RuleIR& r : out.rules) fold_rule(r);
  for (flow::FlowIR& f : out.flows) {
    for (flow::GraphDefIR& g : f.graphs) {
      if (auto* pipeline = std::get_if<flow::GraphExprIR::Pipeline>(&g.expr.variant)) {
        pipeline->transforms = optimize_transforms(pipeline->transforms);
      }
    }
    optimize_metrics(f);
  }
  eliminate_unreferenced_rules(out.rules, referenced_rule_names(out.flows));
  return out;
}

}  // namespace nivorel::optimize
