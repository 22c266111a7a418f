// A rule's matches in one call, for tests and benchmarks: the sources, the
// pass plan and the planned matches, as a rule pass finds them before its
// actions run (rule_pass.cpp keeps the plan and the resolved actions for
// the actions; a caller of this one has no use for them).
#pragma once

#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec::testing {

errors::ExecResult<MatchSet> find_rule_matches(const graph::BeliefGraph& graph, const ast::RuleDef& rule,
                                               std::span<const NamedValue> globals);

}  // namespace nivorel::engine::rule_exec::testing
