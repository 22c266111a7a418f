// count_nodes and sum_nodes.
#include <algorithm>
#include <span>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;
using graph::NodeId;

constexpr builtins::BuiltinId kCountId = builtins::BuiltinId::CountNodes;

ExecResult<double> CountNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                    const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kCountId));
  std::size_t count = 0;
  graph::DegreeCounts degrees;
  NIVOREL_TRY(for_each_selected_node(graph, label, aggregate_part(args, kCountId, "where"), variables, degrees,
                                     [&](NodeId, std::uint32_t) -> ExecResult<void> {
                                       ++count;
                                       return {};
                                     }));
  return static_cast<double>(count);
}

constexpr builtins::BuiltinId kSumId = builtins::BuiltinId::SumNodes;

ExecResult<double> SumNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kSumId));
  // The contribution is named, or the third positional argument; the
  // second positional one (where) is never read.
  const ast::ExprAst* contrib = aggregate_part(args, kSumId, "contrib");
  if (contrib == nullptr) return errors::fail(errors::Validation, msg::kSumMissingContrib);
  CompensatedSum sum;
  graph::DegreeCounts degrees;
  const NodeExpr resolved(*contrib, graph, variables, false, &degrees);
  const ast::ExprAst* where = aggregate_part(args, kSumId, "where");
  if (where == nullptr) {
    // Every node of the label takes part: the contributions of up to a
    // batch of nodes at once, added in id order as one by one.
    NIVOREL_ASSIGN_OR_RETURN(const LabelledNodeList list, labelled_nodes(graph, label));
    const std::vector<LabelledNode>& nodes = *list;
    run_limits::Poller poll;
    for (std::size_t begin = 0; begin < nodes.size(); begin += NodeExpr::kBatchNodes) {
      std::span<const LabelledNode> chunk(nodes.data() + begin, std::min(NodeExpr::kBatchNodes, nodes.size() - begin));
      // Polled once per node, as the walk node by node does: a stop
      // requested before a node ends the walk there, after the nodes before
      // it (and their errors).
      std::size_t polled = 0;
      while (polled < chunk.size() && !poll.stop_requested()) ++polled;
      const bool stopped = polled < chunk.size();
      chunk = chunk.first(polled);
      const std::span<const double> values = resolved.eval_batch(chunk);
      if (!values.empty()) {
        NIVOREL_ROAD("sum.batch");
        for (double x : values) sum.add(x);
      } else {
        NIVOREL_ROAD("sum.node-by-node");
        for (const LabelledNode& node : chunk) {
          NIVOREL_ASSIGN_OR_RETURN(double x, resolved.eval(node.id, node.pos, std::nullopt));
          sum.add(x);
        }
      }
      if (stopped) return util::fail(run_limits::interrupted());
    }
    return sum.sum;
  }
  NIVOREL_ROAD("sum.node-by-node");
  NIVOREL_TRY(for_each_selected_node(graph, label, where, variables, degrees,
                                     [&](NodeId node, std::uint32_t pos) -> ExecResult<void> {
                                       NIVOREL_ASSIGN_OR_RETURN(double x, resolved.eval(node, pos, std::nullopt));
                                       sum.add(x);
                                       return {};
                                     }));
  return sum.sum;
}

}  // namespace nivorel::engine::metrics
