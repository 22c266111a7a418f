// How much a rule pass changed a graph, measured by comparing it with a
// graph from before the pass: the reference a fixpoint pass's recorded
// changes agree with (pass_changes.hpp), and the measure of a pass on a
// graph with pending changes other than edges' new Beta parameters.
#pragma once

#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::rule_exec {

// The largest change between two graphs read with their pending changes:
// attribute means present on both sides and edge existence probabilities,
// position by position; +inf when the two list different ids at a position.
double compute_max_change(const graph::BeliefGraph& before, const graph::BeliefGraph& after);

}  // namespace nivorel::engine::rule_exec
