// A prune_edges predicate resolved once, when its flow is planned, for
// every run and every edge of its step. A
// predicate binds no variable and offers two calls, prob(edge) and
// weight(edge), the mean probability and the mean weight of the edge under
// test. Each call's checks run once, in this order: the name is prob or
// weight (Validation "unsupported function '{}' in prune predicate"); the
// first argument is not named (Validation "{}() does not accept named
// arguments"; only the first is looked at); exactly one positional argument
// (Validation "{}(): expected single positional argument"); it is the
// variable `edge` (Validation "{}(): argument must be 'edge' in prune
// predicate"). Any name fails with Internal "unbound variable '{}'", a bare
// field access with Validation "field access not allowed in prune
// predicate", an exists subquery with Internal "Exists subqueries must be
// handled by RuleExprContext", each where it stands in the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/ids.hpp"
#include "frontend/ast/expr.hpp"

namespace nivorel::engine::expr_eval {

class PrunePredicate {
 public:
  PrunePredicate() = default;
  // Keeps nothing of `predicate`.
  explicit PrunePredicate(const ast::ExprAst& predicate);
  // The predicate's value for `edge` of `graph`.
  [[nodiscard]] errors::ExecResult<double> eval(const graph::BeliefGraph& graph, graph::EdgeId edge) const;

  // The most edges of one batch.
  static constexpr std::size_t kBatchEdges = ResolvedExpr::kBatchRows;
  // The doubles eval_batch needs as scratch (none: it cannot batch).
  std::size_t batch_scratch() const { return resolved_.batches() ? resolved_.batch_scratch() : 0; }
  // The values of `edges` (at most kBatchEdges) at once, in
  // scratch[0, edges.size()), the ones eval gives; or false when any of
  // them is not answered this way (a read or an operation refused), and
  // eval then gives each edge's exact value or error. Precondition:
  // scratch holds batch_scratch() doubles, at least one.
  [[nodiscard]] bool eval_batch(const graph::BeliefGraph& graph, std::span<const graph::EdgeId> edges,
                                std::span<double> scratch) const;
  // eval_batch for the edges stored at `positions` of a graph without
  // pending changes: the same values, read without a search by id.
  [[nodiscard]] bool eval_batch_stored(const graph::BeliefGraph& graph, std::span<const std::uint32_t> positions,
                                       std::span<double> scratch) const;

 private:
  ResolvedExpr resolved_;
};

}  // namespace nivorel::engine::expr_eval
