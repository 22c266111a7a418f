// count_nodes and sum_nodes.
#include "core/engine/graph/belief_graph.hpp"
#include "core/metrics/aggregates.hpp"
#include "core/metrics/messages.hpp"
#include "core/metrics/node_expr.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;
using graph::NodeId;

constexpr builtins::BuiltinId kCountId = builtins::BuiltinId::CountNodes;

ExecResult<double> CountNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                    const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kCountId));
  std::size_t count = 0;
  // for_each_selected_node applies the label and the optional where filter; the callback only
  // counts, ignoring the node and its position.
  NIVOREL_TRY(for_each_selected_node(graph, label, aggregate_part(args, kCountId, "where"), variables,
                                     [&](NodeId, std::uint32_t) -> ExecResult<void> {
                                       ++count;
                                       return {};
                                     }));
  // With no selected node, the count is 0.
  return static_cast<double>(count);
}

constexpr builtins::BuiltinId kSumId = builtins::BuiltinId::SumNodes;

ExecResult<double> SumNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kSumId));
  // The contribution is named, or the third positional argument; the
  // second positional one (where) is never read.
  const ast::ExprAst* contrib = aggregate_part(args, kSumId, "contrib");
  // Without a contribution the call is refused before any node is visited.
  if (contrib == nullptr) return errors::fail(errors::Validation, msg::kSumMissingContrib);
  CompensatedSum sum;
  // Resolved once before the loop, with no accumulator, so a bare `value` as the whole
  // contribution is refused and metric variables are fixed for the whole pass.
  const NodeExpr resolved(*contrib, graph, variables, false);
  NIVOREL_TRY(for_each_selected_node(graph, label, aggregate_part(args, kSumId, "where"), variables,
                                     [&](NodeId node, std::uint32_t pos) -> ExecResult<void> {
                                       // The first node whose contribution fails stops the sum and
                                       // returns that error.
                                       NIVOREL_ASSIGN_OR_RETURN(double x, resolved.eval(node, pos, std::nullopt));
                                       // Each contribution is added to a CompensatedSum instead of
                                       // a plain double accumulator.
                                       sum.add(x);
                                       return {};
                                     }));
  return sum.sum;
}

}  // namespace nivorel::engine::metrics
