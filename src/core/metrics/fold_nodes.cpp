// fold_nodes: a left fold over the selected nodes in order of a key.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/metrics/aggregates.hpp"
#include "core/metrics/messages.hpp"
#include "core/metrics/node_expr.hpp"

namespace nivorel::metrics {

using engine::errors::ExecError;
using engine::errors::ExecResult;
using engine::graph::NodeId;

namespace {

struct Keyed {
  NodeId node;
  double key;
};

// Ascending keys, every NaN after every number. The sort is stable over
// pairs made in id order, so equal keys and NaN keys keep id order.
bool key_before(const Keyed& a, const Keyed& b) {
  if (std::isnan(a.key)) return false;
  if (std::isnan(b.key)) return true;
  return a.key < b.key;
}

}  // namespace

ExecResult<double> FoldNodes::eval(const engine::graph::BeliefGraph& graph, const MetricArgs& args,
                                   const MetricVariables& variables) const {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args));
  // init and step are named, or the fourth and fifth positional arguments;
  // the second and third positional ones are never read.
  const ast::ExprAst* init = args.named_or_positional("init", 3);
  if (init == nullptr) return util::fail(ExecError::validation(util::format(msg::kFoldMissingInit)));
  const ast::ExprAst* step = args.named_or_positional("step", 4);
  if (step == nullptr) return util::fail(ExecError::validation(util::format(msg::kFoldMissingStep)));
  const ast::ExprAst* order_by = args.find_named("order_by");

  std::vector<Keyed> order;
  NIVOREL_TRY(for_each_selected_node(graph, label, args.find_named("where"), variables,
                                     [&](NodeId node) -> ExecResult<void> {
                                       double key = static_cast<double>(node.value);
                                       if (order_by != nullptr) {
                                         NIVOREL_ASSIGN_OR_RETURN(
                                             key, eval_node_expr(*order_by, graph, node, variables, std::nullopt));
                                       }
                                       order.push_back({node, key});
                                       return {};
                                     }));
  std::stable_sort(order.begin(), order.end(), key_before);

  // init runs at the flow level with a registry of its own, after the keys:
  // an error of a where or order_by expression is reported first.
  NIVOREL_ASSIGN_OR_RETURN(double acc, eval_metric_expr(*init, graph, MetricRegistry::with_builtins(), variables));
  if (!std::isfinite(acc)) {
    return util::fail(ExecError::validation(util::format(msg::kFoldInitNonFinite, acc)));
  }
  for (const Keyed& k : order) {
    NIVOREL_ASSIGN_OR_RETURN(double next, eval_node_expr(*step, graph, k.node, variables, acc));
    if (!std::isfinite(next)) {
      return util::fail(
          ExecError::validation(util::format(msg::kFoldStepNonFinite, next, engine::graph::debug_text(k.node))));
    }
    acc = next;
  }
  return acc;
}

}  // namespace nivorel::metrics
