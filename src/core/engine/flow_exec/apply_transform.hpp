// The pipeline steps of a flow. A step takes the graph it is given and
// returns a graph value (which may share the input's base) that the driver
// hands to the next step; no other graph sees its changes. Steps append
// their records (rule audits, belief-propagation diagnostics) and snapshots
// to the result being filled.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/graph/degree_counts.hpp"
#include "core/engine/program/flow_plan.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"

namespace nivorel::engine::flow_exec {

// What every step of one pipeline reads, plus the result it fills. The
// steps' rules and predicates come resolved in their plans.
struct ApplyContext {
  // The flow's imported metric values: the global variables of every rule.
  std::span<const rule_exec::NamedValue> globals;
  std::string_view flow_name;
  std::string_view graph_name;  // the graph the pipeline builds
  FlowResult& result;
  // 0-based position of the current step in its pipeline as optimized: the
  // number in the labels of the records the step leaves.
  std::size_t position = 0;
  // The degree counts every rule step of the run asks (rule_pass.hpp):
  // built once while the edges stay the same. Null: each pass counts.
  graph::DegreeCounts* degrees = nullptr;
};

// One pipeline step applied to `graph`; the first error ends the step (and
// the run). The step owns its input: one that changes the graph changes
// its base in place when no other graph shares it.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> apply_transform(
    const StepPlan& step, graph::BeliefGraph graph, ApplyContext& context);

}  // namespace nivorel::engine::flow_exec
