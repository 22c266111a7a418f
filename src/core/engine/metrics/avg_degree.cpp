// avg_degree: outgoing edges of one type per node of a label.
//
// The edges counted for a node of the label are, under the edge type: every
// stored edge under its stored source and type, and every pending insertion
// whose id the base lacks under the inserted source and type, once per
// insertion. Rather than list the edges by (node, edge type) for the whole
// graph and look each node up, one polled walk over the stored edges and
// the pending insertions visits exactly those entries: the count is a sum
// over them, in any order. Each probability is
// prob_mean's; the only error it can give for a listed edge is the missing
// competing group, the same error whichever edge meets it first.
#include <algorithm>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"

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
  double min_prob = 0.0;
  if (const ast::ExprAst* m = aggregate_part(args, kId, "min_prob")) {
    const auto* n = m->get_if<ast::ExprAst::Number>();
    if (n == nullptr) return errors::fail(errors::Validation, msg::kExpectedNumericLiteral);
    min_prob = n->value;
  }

  NIVOREL_ASSIGN_OR_RETURN(const LabelledNodeList list, labelled_nodes(graph, label));
  const std::vector<LabelledNode>& labelled = *list;
  if (labelled.empty()) return 0.0;
  // The nodes of the label, by id (the list is in id order).
  std::vector<bool> in_label(std::size_t{labelled.back().id.value} + 1, false);
  for (const LabelledNode& node : labelled) in_label[node.id.value] = true;
  auto counted = [&](graph::NodeId src) { return src.value < in_label.size() && in_label[src.value]; };

  std::size_t edges = 0;
  auto add = [&](graph::EdgeId edge) -> ExecResult<void> {
    NIVOREL_ASSIGN_OR_RETURN(double p, graph.prob_mean(edge));
    if (p >= min_prob) ++edges;  // a NaN probability is not counted
    return {};
  };
  const graph::BeliefGraphInner& base = graph.base();
  run_limits::Poller poll;
  if (const auto type = base.strings().find(edge_type->name)) {
    for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
      NIVOREL_TRY(poll());
      const graph::StoredEdge& e = base.stored_edge_at(pos);
      if (e.type() == *type && counted(e.src)) NIVOREL_TRY(add(e.id));
    }
  }
  for (const graph::GraphDelta& d : graph.deltas()) {
    const auto* ins = d.get_if<graph::GraphDelta::EdgeInsert>();
    if (ins == nullptr || base.has_edge(ins->id)) continue;
    if (*ins->edge->edge_type == edge_type->name && counted(ins->edge->src)) NIVOREL_TRY(add(ins->id));
  }
  return static_cast<double>(edges) / static_cast<double>(labelled.size());
}

}  // namespace nivorel::engine::metrics
