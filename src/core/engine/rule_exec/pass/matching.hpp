// The matching phase of a rule pass: every match of the rule's patterns in
// the input graph whose where clause holds, in the order the actions run.
//
// - One node pattern (the marker edge type "__FOR_NODE__"): the base's
//   stored nodes of the label, in stored order.
// - One edge pattern: its candidates, in ascending edge id order.
// - Several patterns: joined in plan order (query_plan), then ordered by
//   each match's sorted edge ids (lexicographically; equal keys keep join
//   order).
// Every where clause is evaluated against the input graph; the first error
// (in action order) ends the phase. The sources of the matches are found
// first; the pass plan (pass_plan.hpp) is made from them, holds the road it
// chose, and says how each match is asked its clause. Each road runs in its
// own file: match_nodes.cpp, match_edges.cpp, match_in_walk.cpp,
// match_join.cpp (pass/roads.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

// How the matches are found: one node pattern, one edge pattern, a join.
enum class MatchShape : std::uint8_t { Nodes, Edges, Join };

// What the matches are found from, read before the pass is planned: the
// shape, the variables of a match in the order the matches bind them, and
// for a join its patterns' candidates in join order (the plan takes them).
struct MatchSources {
  MatchShape shape = MatchShape::Nodes;
  MatchLayout layout;
  std::vector<std::size_t> order;          // a join's pattern indices (the rule's) in join order
  std::vector<ast::PatternItem> ordered;   // a join's patterns in join order
  std::vector<CandidateList> candidates;  // by pattern, in that order
  // A join's candidate probabilities read by the walk (CandidateWalk::
  // take_probs), by pattern in join order: for a pattern whose edge
  // variable the where clause passes to a call; empty where not read.
  std::vector<std::vector<double>> probs;
};

// The sources of `rule`'s matches in `graph` (its where clause analysed as
// `shape`). Fails with Validation "rule has no patterns", or as the first
// pattern in join order with a candidate whose endpoint is missing (one
// edge pattern: its road fails so when it walks its candidates, before any
// clause is asked).
errors::ExecResult<MatchSources> find_match_sources(const graph::BeliefGraph& graph,
                                                    const ast::RuleDef& rule, const ClauseShape& shape);

// The matches of `rule` in `graph` as `plan` (made from its sources for
// `graph`) says: the plan's dispatch, which runs its road once (a join's
// run takes the road's lists).
errors::ExecResult<MatchSet> find_planned_matches(const graph::BeliefGraph& graph, const ast::RuleDef& rule,
                                                  PassPlan& plan);

}  // namespace nivorel::engine::rule_exec
