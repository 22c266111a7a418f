// The expression context of one prune_edges predicate evaluation: the graph
// and the edge under test. It binds no variable; it offers `prob(edge)` and
// `weight(edge)`; a bare field access is refused.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::flow_exec {

class PruneExprContext {
 public:
  PruneExprContext(const graph::BeliefGraph& graph, graph::EdgeId edge) : graph_(graph), edge_(edge) {}

  [[nodiscard]] std::optional<double> resolve_var(std::string_view /*name*/) const { return std::nullopt; }

  // Checks, in order: the name is prob or weight; the call's first argument
  // is not named (only the first is looked at); exactly one positional
  // argument; it is the variable `edge`.
  [[nodiscard]] errors::ExecResult<double> eval_function(std::string_view name,
                                                         expr_eval::PositionalArgs positional,
                                                         const std::vector<ast::CallArg>& args,
                                                         const graph::BeliefGraph& graph) const;

  [[nodiscard]] errors::ExecError field_access(const ast::ExprAst::Field& field) const;

 private:
  const graph::BeliefGraph& graph_;
  graph::EdgeId edge_;
};

// A prune predicate resolved once for all the edges of a step: prob(edge)
// and weight(edge) (the only calls a predicate can make without an error)
// become calls by BuiltinId with their argument checks done here; every
// other part is evaluated from its tree in a PruneExprContext, in the same
// place of the walk, with the same value or error. Borrows the predicate.
class PrunePredicate {
 public:
  explicit PrunePredicate(const ast::ExprAst& predicate);
  [[nodiscard]] errors::ExecResult<double> eval(const graph::BeliefGraph& graph, graph::EdgeId edge) const;

 private:
  expr_eval::ResolvedExpr resolved_;
};

// The value of a prune predicate for candidate `edge` of `graph` (resolved
// for this one edge; a step resolves once with PrunePredicate).
[[nodiscard]] errors::ExecResult<double> eval_prune_predicate(const ast::ExprAst& predicate,
                                                              const graph::BeliefGraph& graph,
                                                              graph::EdgeId edge);

}  // namespace nivorel::engine::flow_exec
