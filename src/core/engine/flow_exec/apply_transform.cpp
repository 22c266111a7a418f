#include <utility>

#include "core/engine/flow_exec/apply_transform.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// Stores a compacted copy under the snapshot's name (a later snapshot of the
// name replaces it) and goes on with the input as it was, pending changes
// included.
graph::BeliefGraph snapshot(const flow::TransformIR::Snapshot& step, graph::BeliefGraph graph,
                            ApplyContext& context) {
  graph::BeliefGraph saved = graph;
  saved.ensure_owned();
  context.result.snapshots.insert_or_assign(step.name, std::move(saved));
  return graph;
}

}  // namespace

errors::ExecResult<graph::BeliefGraph> apply_transform(const StepPlan& plan,
                                                       graph::BeliefGraph graph,
                                                       ApplyContext& context) {
  using T = flow::TransformIR;
  return std::visit(
      [&](const auto& step) -> errors::ExecResult<graph::BeliefGraph> {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, T::ApplyRule>)
          return apply_rule(step, plan.rules.front(), std::move(graph), context);
        else if constexpr (std::is_same_v<S, T::ApplyRuleset>)
          return apply_ruleset(step, plan.rules, std::move(graph), context);
        else if constexpr (std::is_same_v<S, T::Snapshot>) return snapshot(step, std::move(graph), context);
        else if constexpr (std::is_same_v<S, T::InferBeliefs>) return infer_beliefs(std::move(graph), context);
        else return prune_edges(step, plan.predicate, std::move(graph));
      },
      plan.transform->variant);
}

}  // namespace nivorel::engine::flow_exec
