// A plain tree interpreter of flow-level expressions and of the metric step,
// kept beside the engine as the reference its plans are checked against: it
// reads the flow's intermediate form directly, raises each expression to a
// tree on every request and walks it with a recursive evaluator of its own,
// resolving every name as it meets it. The aggregate functions it calls are
// the engine's (their per-node evaluation is not what it checks).
#pragma once

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "ir/expr/expr_ir.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::reference {

using engine::errors::ExecResult;

// A flow-level metric expression.
ExecResult<double> metric_expr(const expr::ExprIR& expression, const engine::graph::BeliefGraph& graph,
                               const engine::metrics::MetricRegistry& registry, const engine::metrics::MetricVariables& variables);

// A prune predicate for candidate `edge`.
ExecResult<double> prune_predicate(const expr::ExprIR& predicate, const engine::graph::BeliefGraph& graph,
                                   engine::graph::EdgeId edge);

// The metric step of `flow` (metrics, then metric exports) into `result`.
ExecResult<void> evaluate_metrics(const flow::FlowIR& flow, const engine::flow_exec::FlowResult* prior,
                                  engine::flow_exec::FlowResult& result);

}  // namespace nivorel::reference
