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
// (in action order) ends the phase.
#pragma once

#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match_set.hpp"
#include "core/engine/rule_exec/bindings.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

errors::ExecResult<MatchSet> find_rule_matches(const graph::BeliefGraph& graph,
                                               const ast::RuleDef& rule,
                                               std::span<const NamedValue> globals);

}  // namespace nivorel::engine::rule_exec
