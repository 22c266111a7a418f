// The reference contexts of prune predicates, per-node metric expressions
// and flow-level metric expressions, for the reference evaluator
// (reference_eval.hpp): every name and call resolved as the walk meets it.
// The engine resolves each expression once (prune_predicate.hpp,
// node_expr.hpp, eval_metric_expr); the tests hold it to these.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "frontend/ast/expr.hpp"
#include "reference_eval.hpp"

namespace nivorel::engine::flow_exec {

// One prune predicate evaluation: the graph and the edge under test. It
// binds no variable; it offers prob(edge) and weight(edge); a bare field
// access is refused.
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

// The value of a prune predicate for candidate `edge` of `graph`.
[[nodiscard]] errors::ExecResult<double> eval_prune_predicate(const ast::ExprAst& predicate,
                                                              const graph::BeliefGraph& graph,
                                                              graph::EdgeId edge);

}  // namespace nivorel::engine::flow_exec

namespace nivorel::engine::metrics {

// One node's evaluation of a per-node expression: the metric variables and
// the fold accumulator `value`, and the node functions E, variance, stddev,
// effective_n, quantile, ci_lo, ci_hi, degree and entropy of the node.
class NodeExprContext {
 public:
  NodeExprContext(std::optional<double> value, const MetricVariables& variables, graph::NodeId node)
      : value_(value), variables_(variables), node_(node) {}

  // "value": the accumulator, when there is one (metric variables are not
  // consulted for this name); "node": never a value; any other name: the
  // metric variable of that name, if any.
  [[nodiscard]] std::optional<double> resolve_var(std::string_view name) const;
  [[nodiscard]] errors::ExecResult<double> eval_function(std::string_view name,
                                                         expr_eval::PositionalArgs positional,
                                                         const std::vector<ast::CallArg>& args,
                                                         const graph::BeliefGraph& graph);
  [[nodiscard]] errors::ExecError field_access(const ast::ExprAst::Field& field) const;
  [[nodiscard]] graph::NodeId node() const { return node_; }

 private:
  std::optional<double> value_;
  const MetricVariables& variables_;
  graph::NodeId node_;
};

// A per-node expression for `node` as an aggregate evaluates it: a bare
// `node`, or a bare `value` without accumulator, as the whole expression is
// refused with its own message; otherwise the walk in a NodeExprContext.
[[nodiscard]] errors::ExecResult<double> reference_node_expr(const ast::ExprAst& expr,
                                                             const graph::BeliefGraph& graph,
                                                             const MetricVariables& variables,
                                                             graph::NodeId node, std::optional<double> value);

// A flow-level metric expression walked in the flow metric context:
// metric variables, registry functions, the flow level's wording of its
// refusals.
[[nodiscard]] errors::ExecResult<double> reference_metric_expr(const ast::ExprAst& expr,
                                                               const graph::BeliefGraph& graph,
                                                               const MetricRegistry& registry,
                                                               const MetricVariables& variables);

}  // namespace nivorel::engine::metrics
