// Rule application: one pass finds every match of the rule in its input
// graph (matching.hpp), then runs the rule's actions for each match, in
// order. The graph is taken by value: a caller that keeps its graph passes
// a copy (which shares the base; the pass copies the base before changing
// it), a caller that is done with it moves it in and the pass changes that
// base in place.
//
// Mode "for_each" (or none) runs one pass; "fixpoint" repeats passes until
// one changes no attribute mean and no edge probability by 1e-6 or more, at
// most 1000 times.
#pragma once

#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/degree_counts.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/pass/rule_execution_audit.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

class PassChanges;

inline constexpr std::size_t kMaxFixpointPasses = 1000;
inline constexpr double kFixpointTolerance = 1e-6;

struct RuleRunResult {
  graph::BeliefGraph graph;
  RuleExecutionAudit audit;
};

// Applies `rule` to `graph` in its mode. `globals` are the flow's imported
// metric values (one entry per name). A failure leaves nothing behind.
// `degrees`, when given, answers degree() in the where clauses of every
// pass, and is kept by the caller across its rule steps: counts built for
// one pass serve the next while the edges stay the same
// (graph/degree_counts.hpp).
errors::ExecResult<RuleRunResult> run_rule_with_globals_audit(graph::BeliefGraph graph,
                                                              const ast::RuleDef& rule,
                                                              std::span<const NamedValue> globals,
                                                              graph::DegreeCounts* degrees = nullptr);

// One pass: the audit says "for_each", the matches and matches x actions.
errors::ExecResult<RuleRunResult> run_rule_for_each_with_globals_audit(
    graph::BeliefGraph graph, const ast::RuleDef& rule, std::span<const NamedValue> globals,
    graph::DegreeCounts* degrees = nullptr);

// One pass, as run_rule_for_each_with_globals_audit runs it, that keeps in
// `changes` every value its actions change as it stood before the pass.
errors::ExecResult<RuleRunResult> run_recorded_pass(graph::BeliefGraph graph, const ast::RuleDef& rule,
                                                    std::span<const NamedValue> globals,
                                                    PassChanges& changes, graph::DegreeCounts* degrees = nullptr);

}  // namespace nivorel::engine::rule_exec
