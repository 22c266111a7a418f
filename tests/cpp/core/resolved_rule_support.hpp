// A rule expression evaluated the engine's way for one set of bindings:
// resolved once (rule_expr.hpp), then evaluated on each of its roads (the
// full walk, the plain road when the form has one, a one-row batch when it
// batches), the roads required to agree. The tests compare the result with
// the reference context (reference/reference_rule_context.hpp).
#pragma once

#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "frontend/ast/expr.hpp"

namespace nivorel::engine::testing {

// Locals may repeat a name: the latest value counts, as in a let list.
errors::ExecResult<double> eval_resolved(const ast::ExprAst& expr, std::span<const rule_exec::NodeBinding> nodes,
                                         std::span<const rule_exec::EdgeBinding> edges,
                                         std::span<const rule_exec::NamedValue> locals,
                                         std::span<const rule_exec::NamedValue> globals, const graph::BeliefGraph& graph,
                                         rule_exec::RuleQueryCache* cache = nullptr);

}  // namespace nivorel::engine::testing
