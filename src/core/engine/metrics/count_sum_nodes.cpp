// count_nodes and sum_nodes.
#include <optional>
#include <span>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "core/engine/metrics/selected_nodes.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;

constexpr builtins::BuiltinId kCountId = builtins::BuiltinId::CountNodes;

// Each batch the walk hands on adds its size and each lone node adds one, so nothing is evaluated
// per node here beyond the where.
ExecResult<double> CountNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                    const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kCountId));
  graph::DegreeCounts degrees;
  std::optional<NodeExpr> where;
  // The where is built before labelled_nodes runs, so all arguments are read before anything is
  // evaluated.
  if (const ast::ExprAst* e = aggregate_part(args, kCountId, "where")) where.emplace(*e, graph, variables, false, &degrees);
  NIVOREL_ASSIGN_OR_RETURN(const LabelledNodeList nodes, labelled_nodes(graph, label));
  std::size_t count = 0;
  auto count_batch = [&](std::span<const LabelledNode> batch) -> ExecResult<void> {
    count += batch.size();
    return {};
  };
  auto count_node = [&](const LabelledNode&) -> ExecResult<void> {
    ++count;
    return {};
  };
  NIVOREL_TRY(walk_selected_nodes(*nodes, where ? &*where : nullptr, count_batch, count_node));
  // A label with no selected nodes gives 0.0.
  return static_cast<double>(count);
}

constexpr builtins::BuiltinId kSumId = builtins::BuiltinId::SumNodes;

// Adds each selected node's contribution in id order, batched where NodeExpr can evaluate a whole
// batch and one node at a time otherwise.
ExecResult<double> SumNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kSumId));
  // The contribution is named, or the third positional argument; the
  // second positional one (where) is never read.
  const ast::ExprAst* contrib = aggregate_part(args, kSumId, "contrib");
  // A missing contribution fails before the where is read or any node is listed.
  if (contrib == nullptr) return errors::fail(errors::Validation, msg::kSumMissingContrib);
  // Both paths feed this one CompensatedSum the same values in id order, so batched and
  // node-by-node results are identical.
  CompensatedSum sum;
  // The contribution and the where are given the same DegreeCounts.
  graph::DegreeCounts degrees;
  const NodeExpr resolved(*contrib, graph, variables, false, &degrees);
  std::optional<NodeExpr> where;
  if (const ast::ExprAst* e = aggregate_part(args, kSumId, "where")) where.emplace(*e, graph, variables, false, &degrees);
  NIVOREL_ASSIGN_OR_RETURN(const LabelledNodeList nodes, labelled_nodes(graph, label));
  auto add_node = [&](const LabelledNode& node) -> ExecResult<void> {
    NIVOREL_ASSIGN_OR_RETURN(double x, resolved.eval(node.id, node.pos, std::nullopt));
    sum.add(x);
    return {};
  };
  // The contributions of a batch of selected nodes at once where they can
  // be (NodeExpr::eval_batch gives each node's eval value), added in id
  // order as one by one.
  auto add_batch = [&](std::span<const LabelledNode> batch) -> ExecResult<void> {
    const std::span<const double> values = resolved.eval_batch(batch);
    // An empty span means the batch cannot be evaluated at once; its nodes then go through
    // NodeExpr::eval one by one, whose error, if any, is returned and stops the walk.
    if (!values.empty()) {
      NIVOREL_ROAD("sum.batch");
      for (double x : values) sum.add(x);
      return {};
    }
    NIVOREL_ROAD("sum.node-by-node");
    for (const LabelledNode& node : batch) NIVOREL_TRY(add_node(node));
    return {};
  };
  auto add_one = [&](const LabelledNode& node) -> ExecResult<void> {
    NIVOREL_ROAD("sum.node-by-node");
    return add_node(node);
  };
  NIVOREL_TRY(walk_selected_nodes(*nodes, where ? &*where : nullptr, add_batch, add_one));
  // The compensation term is dropped; only the running sum is returned.
  return sum.sum;
}

}  // namespace nivorel::engine::metrics
