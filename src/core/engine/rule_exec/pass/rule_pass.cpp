#include "core/engine/rule_exec/pass/rule_pass.hpp"

#include <limits>
#include <optional>
#include <string>

#include "core/engine/rule_exec/actions/action_batches.hpp"
#include "core/engine/rule_exec/actions/max_change.hpp"
#include "core/engine/rule_exec/actions/pass_changes.hpp"
#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/pass/pass_plan.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/run_limits/building.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using errors::ExecResult;

constexpr std::string_view kForEach = "for_each";
constexpr std::string_view kFixpoint = "fixpoint";

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::size_t>::max();
  return out;
}

// Whether every pending change of the graph is an edge's new Beta
// parameters: read through the log, such a graph gives exactly what its
// compaction leaves.
bool only_edge_posteriors_pending(const graph::BeliefGraph& graph) {
  for (const graph::GraphDelta& d : graph.deltas()) {
    if (!d.get_if<graph::GraphDelta::EdgePosterior>()) return false;
  }
  return true;
}

// One pass. With `changes`, every value the actions change is kept there
// as it stood before the pass.
ExecResult<RuleRunResult> run_pass(graph::BeliefGraph graph, const ast::RuleDef& rule, const ClauseShape& shape,
                                   std::span<const NamedValue> globals, PassChanges* changes,
                                   graph::DegreeCounts* degrees) {
  const run_limits::Building building(msg::kRunningActions, rule.name);
  // The sources of the matches, then the plan of the pass, then the
  // matches as the plan says.
  // The plan (its road's state and its evaluator) lives while the matches
  // are found; the actions need only its action road.
  std::optional<ResolvedActions> actions;
  ActionRoad action_road = ActionRoad::Graph;
  MatchSet matches;
  {
    const run_limits::Building storing(msg::kStoringMatches, rule.name);
    NIVOREL_ASSIGN_OR_RETURN(MatchSources sources, find_match_sources(graph, rule, shape));
    actions.emplace(rule.actions, sources.layout, globals);
    PassPlan plan = PassPlan::make(graph, rule, shape, std::move(sources), globals, degrees, *actions);
    action_road = plan.action_road();
    NIVOREL_ASSIGN_OR_RETURN(matches, find_planned_matches(graph, rule, plan));
  }
  RuleExecutionAudit audit{rule.name, std::string(kForEach), matches.size(),
                           saturating_mul(matches.size(), rule.actions.size())};
  if (matches.empty()) return RuleRunResult{std::move(graph), std::move(audit)};

  // Changes go straight into the base: a base other graphs share is copied
  // first, so they never see them; a base this graph alone holds is not.
  // The plan's direct and batch roads rely on it.
  graph.ensure_owned();
  actions->resolve_attrs(graph);
  NIVOREL_TRY(ActionRunner(*actions).run_matches(action_road, graph, matches, changes));
  return RuleRunResult{std::move(graph), std::move(audit)};
}

}  // namespace

ExecResult<RuleRunResult> run_rule_for_each_with_globals_audit(graph::BeliefGraph graph,
                                                               const ast::RuleDef& rule,
                                                               std::span<const NamedValue> globals,
                                                               graph::DegreeCounts* degrees) {
  return run_pass(std::move(graph), rule, ClauseShape(rule, globals), globals, nullptr, degrees);
}

ExecResult<RuleRunResult> run_recorded_pass(graph::BeliefGraph graph, const ast::RuleDef& rule,
                                            std::span<const NamedValue> globals, PassChanges& changes,
                                            graph::DegreeCounts* degrees) {
  return run_pass(std::move(graph), rule, ClauseShape(rule, globals), globals, &changes, degrees);
}

ExecResult<RuleRunResult> run_rule_with_globals_audit(graph::BeliefGraph graph,
                                                      const ast::RuleDef& rule,
                                                      std::span<const NamedValue> globals,
                                                      graph::DegreeCounts* degrees) {
  if (!rule.mode || *rule.mode == kForEach) {
    return run_rule_for_each_with_globals_audit(std::move(graph), rule, globals, degrees);
  }
  if (*rule.mode != kFixpoint) {
    return errors::fail(errors::Validation, msg::kUnknownMode, *rule.mode);
  }
  // One graph goes from pass to pass; each pass measures its change by the
  // values its actions touched (pass_changes.hpp). A graph with other
  // pending changes (new nodes or edges, logged attribute values) may read
  // otherwise once the pass compacts it: that pass keeps a copy of its
  // start, which is compared with the result in full.
  graph::BeliefGraph current = std::move(graph);
  // The where clause is analysed once for every pass.
  const ClauseShape shape(rule, globals);
  PassChanges changes;
  for (std::size_t pass = 0; pass < kMaxFixpointPasses; ++pass) {
    NIVOREL_TRY(run_limits::poll());
    std::optional<graph::BeliefGraph> start;
    if (only_edge_posteriors_pending(current)) {
      NIVOREL_ROAD("fixpoint-change.recorded");
    } else {
      NIVOREL_ROAD("fixpoint-change.compared");
      start = current;  // shares the base
    }
    changes.clear();
    NIVOREL_ASSIGN_OR_RETURN(RuleRunResult next,
                             run_pass(std::move(current), rule, shape, globals, start ? nullptr : &changes, degrees));
    next.audit.mode = std::string(kFixpoint);
    const double change = start ? compute_max_change(*start, next.graph) : changes.max_change(next.graph);
    if (change < kFixpointTolerance) return next;
    current = std::move(next.graph);
  }
  return errors::fail(errors::Execution, msg::kNoConvergence, rule.name, kMaxFixpointPasses);
}

}  // namespace nivorel::engine::rule_exec
