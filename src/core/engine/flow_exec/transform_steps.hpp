// The pipeline steps apply_transform dispatches to, one file each.
#pragma once

#include "core/engine/flow_exec/transforms.hpp"

namespace nivorel::engine::flow_exec {

[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_rule(
    const flow::TransformIR::ApplyRule& step, const graph::BeliefGraph& graph,
    ApplyContext& context);
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_ruleset(
    const flow::TransformIR::ApplyRuleset& step, const graph::BeliefGraph& graph,
    ApplyContext& context);
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> infer_beliefs(const graph::BeliefGraph& graph,
                                                                   ApplyContext& context);
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> prune_edges(
    const flow::TransformIR::PruneEdges& step, const graph::BeliefGraph& graph,
    const ApplyContext& context, FlowExprEvaluator& evaluator);

}  // namespace nivorel::engine::flow_exec
