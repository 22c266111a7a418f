// The pipeline steps apply_transform dispatches to, one file each.
#pragma once

#include "core/engine/expr_eval/prune_predicate.hpp"
#include "core/engine/flow_exec/apply_transform.hpp"

namespace nivorel::engine::flow_exec {

// `rule` / `rules` are the step's rules as the plan resolved them (nullptr
// for a name without a rule: the step fails when it reaches it).
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_rule(
    const flow::TransformIR::ApplyRule& step, const ast::RuleDef* rule, graph::BeliefGraph graph,
    ApplyContext& context);
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_ruleset(
    const flow::TransformIR::ApplyRuleset& step, std::span<const ast::RuleDef* const> rules,
    graph::BeliefGraph graph, ApplyContext& context);
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> infer_beliefs(graph::BeliefGraph graph,
                                                                   ApplyContext& context);
// `predicate` is the step's predicate as the plan resolved it.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> prune_edges(
    const flow::TransformIR::PruneEdges& step, const expr_eval::PrunePredicate& predicate,
    graph::BeliefGraph graph);

}  // namespace nivorel::engine::flow_exec
