// The candidate lists of rule patterns built the plain way, as a reference
// for the engine's one-walk road (find_pattern_candidates): first every edge
// of the graph grouped by type in id order (stored edges, then pending
// insertions in log order, an insertion replacing the edge of its id), then
// each pattern's list filtered from its type's group by the endpoints'
// labels.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::rule_exec::reference {

// Edge type -> the graph's edges of that type, ascending by id.
using EdgeCandidateIndex = std::unordered_map<std::string, CandidateList>;

EdgeCandidateIndex build_edge_candidate_index(const graph::BeliefGraph& g);

// The candidates of one pattern, in list order: edges of its type whose
// source and destination nodes carry its labels (only self-loops when the
// source and destination variables are one name). A candidate whose source
// (then destination) node does not exist fails with Internal "missing src
// node" ("missing dst node").
errors::ExecResult<CandidateList> build_pattern_candidates(const ast::PatternItem& pattern,
                                                           const EdgeCandidateIndex& index,
                                                           const NodeLabelTable& labels);
errors::ExecResult<CandidateList> build_pattern_candidates(const graph::BeliefGraph& g,
                                                           const ast::PatternItem& pattern,
                                                           const EdgeCandidateIndex& index);

}  // namespace nivorel::engine::rule_exec::reference
