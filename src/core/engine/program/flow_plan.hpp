// The executable plan of one flow: everything a run of the flow reads that
// does not depend on the run, worked out once when the program is compiled.
//
//   - the graph execution order, or the ordering error, which a run returns
//     at the point where it would have ordered the graphs;
//   - every pipeline step with what it needs resolved: the rules of
//     apply_rule and apply_ruleset (the last applied rule of each name; a
//     name without one is kept as a null entry, and the step fails with its
//     unknown-rule error when it reaches that name), and the predicate of
//     prune_edges resolved once (expr_eval/prune_predicate.hpp);
//   - which pipelines may take their start graph rather than share it;
//   - every metric with its expression in tree form, or the literal value
//     it takes without evaluation (a number or boolean that no metric export
//     needs).
//
// A plan only borrows: the flow it refers to and the rules it resolves
// belong to the compiled program that holds the plan. It is immutable, and
// any number of runs may read it at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/prune_predicate.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/rule.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine::flow_exec {

// One pipeline step.
struct StepPlan {
  const flow::TransformIR* transform = nullptr;  // the step as optimized
  // apply_rule: one entry; apply_ruleset: one per name, in list order.
  std::vector<const ast::RuleDef*> rules;
  // prune_edges: the resolved predicate (empty for every other step).
  expr_eval::PrunePredicate predicate;
};

// One graph of the flow.
struct GraphPlan {
  const flow::GraphDefIR* def = nullptr;
  std::vector<StepPlan> steps;  // a pipeline's steps, in order; empty otherwise
  // A pipeline whose start graph nothing reads after it (no later graph in
  // the order, no metric, no export): the run hands that graph to the
  // pipeline instead of copying it, so its steps change its base in place.
  bool take_start = false;
};

// One metric definition.
struct MetricPlan {
  const flow::MetricDefIR* def = nullptr;
  std::optional<double> literal;  // taken as the value, the target not looked up
  ast::ExprAst expr;              // evaluated when there is no literal
};

struct FlowPlan {
  const flow::FlowIR* flow = nullptr;
  // Positions into `graphs` in execution order; empty when ordering failed.
  std::vector<std::size_t> order;
  std::optional<errors::ExecError> order_error;
  std::vector<GraphPlan> graphs;    // declaration order
  std::vector<MetricPlan> metrics;  // declaration order
};

// The rule a name resolves to, or nullptr.
using RuleLookup = std::function<const ast::RuleDef*(std::string_view name)>;

// The plan of one step, borrowing it.
[[nodiscard]] StepPlan build_step_plan(const flow::TransformIR& transform, const RuleLookup& rules);

// The plan of `flow`, borrowing it, with rule names resolved by `rules`.
[[nodiscard]] FlowPlan build_flow_plan(const flow::FlowIR& flow, const RuleLookup& rules);

}  // namespace nivorel::engine::flow_exec
