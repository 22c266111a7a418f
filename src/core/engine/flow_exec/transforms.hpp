// Graph expressions and pipeline steps of a flow. A step takes the graph
// it is given and returns a graph value (which may share the input's base)
// that the driver hands to the next step; no other graph sees its changes. Steps append their
// records (rule audits, belief-propagation diagnostics) and snapshots to the
// result being filled.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_plan.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/rule_exec/bindings.hpp"
#include "frontend/ast/flow.hpp"
#include "ir/flow/flow_ir.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec {

// What every step of one pipeline reads, plus the result it fills. The
// steps' rules and predicates come resolved in their plans.
struct ApplyContext {
  const CompiledProgram& program;
  // The flow's imported metric values: the global variables of every rule.
  std::span<const rule_exec::NamedValue> globals;
  std::string_view flow_name;
  std::string_view graph_name;  // the graph the pipeline builds
  FlowResult& result;
  // 0-based position of the current step in its pipeline as optimized: the
  // number in the labels of the records the step leaves.
  std::size_t position = 0;
};

// One pipeline step applied to `graph`; the first error ends the step (and
// the run). The step owns its input: one that changes the graph changes
// its base in place when no other graph shares it.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_transform(
    const StepPlan& step, graph::BeliefGraph graph, ApplyContext& context);

// The graph of a from_evidence or from_graph expression on the standard
// road: the evidence block (last declaration of the name) built against the
// optimized program, or a copy of the prior's graph. Pipelines and model
// selections are built by the driver itself: given here they fail.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> eval_graph_expr(
    const flow::GraphExprIR& expr, const CompiledProgram& program, const FlowResult* prior);

// The graph of the program's evidence block `name` (last declaration of the
// name) built against the optimized program: what from_evidence gives on
// the standard road.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> build_program_evidence_graph(
    std::string_view name, const CompiledProgram& program);

// A copy of the winner of a model selection among already-built graphs of
// the flow (candidates in the flow's order, BIC when the flow says edge_bic).
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> select_model_graph(
    std::span<const std::string> candidates, ast::ModelSelectionCriterion criterion,
    const NameMap<graph::BeliefGraph>& graphs);

struct ClassifiedEdges {
  std::vector<graph::EdgeId> keep;        // edges of every other type
  std::vector<graph::EdgeId> candidates;  // edges of the named type
};
// Splits the graph's edges by type: base edges in base order, then the
// edge insertions of the pending log (an insertion of an id seen before
// moves it to the end of the list its type picks).
[[nodiscard]] ClassifiedEdges classify_edges(const graph::BeliefGraph& graph,
                                             std::string_view edge_type);

// A new graph of every node of `graph` and exactly the edges of `keep`
// (ascending ids).
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> rebuild_pruned_graph(
    const graph::BeliefGraph& graph, std::span<const graph::EdgeId> keep);

}  // namespace nivorel::engine::flow_exec
