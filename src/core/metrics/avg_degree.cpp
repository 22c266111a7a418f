// avg_degree: outgoing edges of one type per node of a label.
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "core/metrics/aggregates.hpp"
#include "core/metrics/messages.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;

constexpr builtins::BuiltinId kId = builtins::BuiltinId::AvgDegree;

ExecResult<double> AvgDegree::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                   const MetricVariables& /*variables*/) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kId));
  const ast::ExprAst* edge_type_arg = aggregate_part(args, kId, "edge_type");
  if (edge_type_arg == nullptr) {
    return errors::fail(errors::Validation, msg::kAvgDegreeMissingEdgeType);
  }
  const auto* edge_type = edge_type_arg->get_if<ast::ExprAst::Var>();
  if (edge_type == nullptr) return errors::fail(errors::Validation, msg::kExpectedIdentifier);
  // The default 0 counts every edge whose mean probability is at least 0.
  double min_prob = 0.0;
  // min_prob must be a numeric literal; any other expression is refused rather than evaluated.
  if (const ast::ExprAst* m = aggregate_part(args, kId, "min_prob")) {
    const auto* n = m->get_if<ast::ExprAst::Number>();
    if (n == nullptr) return errors::fail(errors::Validation, msg::kExpectedNumericLiteral);
    min_prob = n->value;
  }

  // The outgoing adjacency is built once per call and keyed by (node, edge type), so each labelled
  // node needs one lookup.
  const graph::AdjacencyMap adjacency = graph.adjacency_outgoing_by_type();
  const graph::SharedStr type = graph::make_shared_str(edge_type->name);
  std::size_t nodes = 0;
  std::size_t edges = 0;
  run_limits::Poller poll;
  NIVOREL_ASSIGN_OR_RETURN(const std::vector<LabelledNode> labelled_list, labelled_nodes(graph, label));
  for (const LabelledNode& labelled : labelled_list) {
    const graph::NodeId node = labelled.id;
    // Polled once per labelled node, so a long pass can be stopped; the poller's error is returned
    // as it is.
    NIVOREL_TRY(poll());
    ++nodes;
    auto it = adjacency.find(graph::AdjacencyKey{node, type});
    if (it == adjacency.end()) continue;
    for (graph::EdgeId edge : it->second) {
      // A failed probability read ends the whole metric with that error.
      NIVOREL_ASSIGN_OR_RETURN(double p, graph.prob_mean(edge));
      if (p >= min_prob) ++edges;  // a NaN probability is not counted
    }
  }
  // With no labelled nodes the result is 0 instead of 0/0. For example, 3 nodes with 5 qualifying
  // edges give 5 / 3 ≈ 1.667.
  if (nodes == 0) return 0.0;
  return static_cast<double>(edges) / static_cast<double>(nodes);
}

}  // namespace nivorel::engine::metrics
