/*
 * Provides the helpers the aggregates share: reading the label argument, listing base nodes in id
 * order, and testing a node against an optional where expression.
 */
#include <algorithm>

#include "core/engine/graph/belief_graph.hpp"
#include "core/metrics/aggregates.hpp"
#include "core/metrics/messages.hpp"
#include "core/metrics/node_expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::metrics {

using engine::errors::ExecError;
using engine::errors::ExecResult;

ExecResult<std::string_view> parse_label(const MetricArgs& args) {
  // The label is the named argument "label" or the first positional one, and it must be a bare
  // identifier.
  const ast::ExprAst* label = args.named_or_positional("label", 0);
  if (label == nullptr) return util::fail(ExecError::validation(util::format(msg::kMissingLabel)));
  const auto* v = label->get_if<ast::ExprAst::Var>();
  if (v == nullptr) return util::fail(ExecError::validation(util::format(msg::kExpectedIdentifier)));
  // The view points into the argument expression, so it is valid only while the caller's arguments
  // live.
  return std::string_view(v->name);
}

std::vector<engine::graph::NodeView> nodes_sorted_by_id(const engine::graph::BeliefGraph& graph) {
  std::vector<engine::graph::NodeView> nodes = graph.base_nodes();
  // A stable sort keeps the graph's own order for any nodes with equal ids.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const engine::graph::NodeView& a, const engine::graph::NodeView& b) { return a.id() < b.id(); });
  return nodes;
}

ExecResult<bool> passes_where(const ast::ExprAst* where, const engine::graph::BeliefGraph& graph,
                              engine::graph::NodeId node, const MetricVariables& variables) {
  // With no where expression, every node passes.
  if (where == nullptr) return true;
  NIVOREL_ASSIGN_OR_RETURN(double v, eval_node_expr(*where, graph, node, variables, std::nullopt));
  // The node-level value counts as a pass when it is truthy.
  return expr::is_truthy(v);
}

}  // namespace nivorel::metrics
