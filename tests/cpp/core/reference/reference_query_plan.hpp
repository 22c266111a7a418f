// The query plan made the plain way, as a reference for the engine's road
// (QueryPlan::from_counts over the counts the candidate walk takes): the
// counts taken here in a scan of the base's stored nodes and edges.
#pragma once

#include <span>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/query_plan/query_plan.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::query_plan::reference {

// The plan of `patterns` from counts of the base's stored nodes of each
// label and stored edges of each type (pending changes are not counted).
QueryPlan plan_by_scan(std::span<const ast::PatternItem> patterns, const graph::BeliefGraph& g);

}  // namespace nivorel::engine::query_plan::reference
