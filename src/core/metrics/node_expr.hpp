// Node-level evaluation: the per-node argument expressions of the
// aggregates (where, contrib, order_by, step), evaluated once per node by
// the shared expression evaluator in a MetricExprContext. The context
// resolves metric variables and the fold accumulator `value`, and offers
// the node functions E, variance, stddev, effective_n, quantile, ci_lo,
// ci_hi, degree and entropy, all of the context's node.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/metrics/metric_registry.hpp"

namespace nivorel::engine::metrics {

class MetricExprContext {
 public:
  MetricExprContext(std::optional<double> value, const MetricVariables& variables, graph::NodeId node)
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

// One per-node expression resolved once for an aggregate's call: metric
// variables become constants, `value` the accumulator's slot, and E[],
// variance() and stddev() of one `node.attr` calls by BuiltinId reading the
// attribute by its symbol in `graph`. Every other part is evaluated from its
// tree in a MetricExprContext, in the same place of the walk, so values and
// errors are those of the context's own walk. Borrows the expression, the
// graph and the variables, which must not change while it lives.
class NodeExpr {
 public:
  NodeExpr(const ast::ExprAst& expr, const graph::BeliefGraph& graph, const MetricVariables& variables,
           bool with_value);
  // The expression for one node; `value` is the fold accumulator, given
  // exactly when the expression was resolved `with_value` (only while a
  // fold_nodes step is evaluated). A bare `node`, or a bare `value` without
  // accumulator, as the whole expression is refused with its own message;
  // inside a larger expression either is an unbound variable.
  [[nodiscard]] errors::ExecResult<double> eval(graph::NodeId node,
                                                std::optional<double> value) const;

 private:
  struct Reader;
  const ast::ExprAst& expr_;
  const graph::BeliefGraph& graph_;
  const MetricVariables& variables_;
  bool root_is_var_;  // a bare name as the whole expression may be refused
  expr_eval::ResolvedExpr resolved_;
  std::vector<graph::BeliefGraph::AttrRef> attrs_;  // by attribute index
};

}  // namespace nivorel::engine::metrics
