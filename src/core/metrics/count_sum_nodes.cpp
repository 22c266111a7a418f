// count_nodes and sum_nodes.
#include "core/engine/graph/belief_graph.hpp"
#include "core/metrics/aggregates.hpp"
#include "core/metrics/messages.hpp"
#include "core/metrics/node_expr.hpp"

namespace nivorel::engine::metrics {

using errors::ExecError;
using errors::ExecResult;
using graph::NodeId;

ExecResult<double> CountNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                    const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args));
  std::size_t count = 0;
  NIVOREL_TRY(for_each_selected_node(graph, label, args.find_named("where"), variables,
                                     [&](NodeId) -> ExecResult<void> {
                                       ++count;
                                       return {};
                                     }));
  return static_cast<double>(count);
}

ExecResult<double> SumNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args));
  // The contribution is named, or the third positional argument; the
  // second positional one is never read.
  const ast::ExprAst* contrib = args.named_or_positional("contrib", 2);
  if (contrib == nullptr) return errors::fail(errors::Validation, msg::kSumMissingContrib);
  CompensatedSum sum;
  const NodeExpr resolved(*contrib, graph, variables, false);
  NIVOREL_TRY(for_each_selected_node(graph, label, args.find_named("where"), variables,
                                     [&](NodeId node) -> ExecResult<void> {
                                       NIVOREL_ASSIGN_OR_RETURN(double x, resolved.eval(node, std::nullopt));
                                       sum.add(x);
                                       return {};
                                     }));
  return sum.sum;
}

}  // namespace nivorel::engine::metrics
