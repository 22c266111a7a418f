// A flow graph chosen among earlier graphs of the flow by model selection.
#pragma once

#include <span>
#include <string>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/flow.hpp"

namespace nivorel::engine::flow_exec {

// A copy of the winner of a model selection among already-built graphs of
// the flow (candidates in the flow's order, BIC when the flow says edge_bic).
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> select_model_graph(
    std::span<const std::string> candidates, ast::ModelSelectionCriterion criterion,
    const NameMap<graph::BeliefGraph>& graphs);

}  // namespace nivorel::engine::flow_exec
