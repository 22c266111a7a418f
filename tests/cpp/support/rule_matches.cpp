/*
 * Finds a rule's matches on a graph in the same steps a rule pass uses. A Building scope is held
 * for the whole call. The clause shape is computed from the rule and the globals, and the match
 * sources are found, with any error returned at once. The actions are resolved against the
 * sources' layout, a pass plan is made, and the plan's matches are returned.
 */
#include "support/rule_matches.hpp"

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/run_limits/building.hpp"

namespace nivorel::engine::rule_exec::testing {

errors::ExecResult<MatchSet> find_rule_matches(const graph::BeliefGraph& graph, const ast::RuleDef& rule,
                                               std::span<const NamedValue> globals) {
  const run_limits::Building building(msg::kStoringMatches, rule.name);
  const ClauseShape shape(rule, globals);
  NIVOREL_ASSIGN_OR_RETURN(MatchSources sources, find_match_sources(graph, rule, shape));
  // The actions must be resolved against sources.layout before the next line moves the sources
  // into the plan.
  const ResolvedActions actions(rule.actions, sources.layout, globals);
  PassPlan plan = PassPlan::make(graph, rule, shape, std::move(sources), globals, nullptr, actions);
  return find_planned_matches(graph, rule, plan);
}

}  // namespace nivorel::engine::rule_exec::testing
