// The roads of the matching phase, one file each, which the plan's dispatch
// (find_planned_matches, matching.cpp) runs once per pass: each reads the
// state its plan holds for it (pass_plan.hpp) and the evaluator the plan
// prepared, and notes its tag where it runs (util/road_counts.hpp).
#pragma once

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

// One node pattern: the base's stored nodes of its label, in stored order,
// each asked the clause through the memo (match_nodes.cpp).
errors::ExecResult<MatchSet> match_nodes(const graph::BeliefGraph& graph, const ast::RuleDef& rule, PassPlan& plan);

// One edge pattern: its candidates walked, in edge id order, each asked
// the clause in batches or through the memo (match_edges.cpp). Fails as
// find_pattern_candidates does before any clause is asked.
errors::ExecResult<MatchSet> match_edges(const graph::BeliefGraph& graph, const ast::RuleDef& rule, PassPlan& plan);

// One edge pattern whose clause the candidate walk answers: the walk keeps
// the candidates the clause holds for and those it could not answer, which
// are asked here (match_in_walk.cpp). A test may close the road: the edges
// road then runs.
errors::ExecResult<MatchSet> match_in_walk(const graph::BeliefGraph& graph, const ast::RuleDef& rule,
                                           PassPlan& plan, InWalkRoad& road);

// Several patterns joined in join order over the road's candidates
// (narrowed where the plan narrowed them), each match asked the row clause
// as it is found, then ordered by edge key (match_join.cpp). The run takes
// the road's lists and narrowing.
errors::ExecResult<MatchSet> match_join(const ast::RuleDef& rule, PassPlan& plan, JoinRoad& road);

}  // namespace nivorel::engine::rule_exec
