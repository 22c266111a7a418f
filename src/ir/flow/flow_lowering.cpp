// Lowering flows from the syntax tree. Flows are read by the engine in the
// intermediate form only, so there is no way back.
#include "ir/flow/flow_ir.hpp"

namespace nivorel::flow {

using expr::ExprIR;

// Maps each tree alternative to the IR alternative of the same name, copying its strings; only
// PruneEdges lowers an expression.
TransformIR TransformIR::from(const ast::Transform& tree) {
  return std::visit(
      [](const auto& t) -> TransformIR {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ast::Transform::ApplyRule>) {
          return TransformIR{ApplyRule{t.rule}};
        } else if constexpr (std::is_same_v<T, ast::Transform::ApplyRuleset>) {
          return TransformIR{ApplyRuleset{t.rules}};
        } else if constexpr (std::is_same_v<T, ast::Transform::Snapshot>) {
          return TransformIR{Snapshot{t.name}};
        } else if constexpr (std::is_same_v<T, ast::Transform::InferBeliefs>) {
          return TransformIR{InferBeliefs{}};
        } else {
          // A tree alternative added without a branch here fails this assertion at compile time
          // instead of being lowered as PruneEdges.
          static_assert(std::is_same_v<T, ast::Transform::PruneEdges>);
          return TransformIR{PruneEdges{t.edge_type, ExprIR::from(t.predicate)}};
        }
      },
      tree.variant);
}

GraphExprIR GraphExprIR::from(const ast::GraphExpr& tree) {
  return std::visit(
      [](const auto& g) -> GraphExprIR {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, ast::GraphExpr::FromEvidence>) {
          return GraphExprIR{FromEvidence{g.evidence}};
        } else if constexpr (std::is_same_v<T, ast::GraphExpr::FromGraph>) {
          return GraphExprIR{FromGraph{g.alias}};
        } else if constexpr (std::is_same_v<T, ast::GraphExpr::Pipeline>) {
          // Created empty and filled in the tree's order, so the lowered steps keep the written
          // order; reserve sizes the vector once.
          Pipeline p{g.start, {}};
          p.transforms.reserve(g.transforms.size());
          for (const ast::Transform& t : g.transforms) p.transforms.push_back(TransformIR::from(t));
          return GraphExprIR{std::move(p)};
        } else {
          static_assert(std::is_same_v<T, ast::GraphExpr::SelectModel>);
          // The candidate list and criterion are copied as they stand; no check of the names
          // happens here.
          return GraphExprIR{SelectModel{g.candidates, g.criterion}};
        }
      },
      tree.variant);
}

// Lowers graphs and metrics element by element and copies exports and imports as plain pairs,
// keeping every vector in tree order, which optimize_metrics depends on to read metrics in
// declaration order.
FlowIR FlowIR::from(const ast::FlowDef& tree) {
  FlowIR f;
  f.name = tree.name;
  f.on_model = tree.on_model;
  f.graphs.reserve(tree.graphs.size());
  for (const ast::GraphDef& g : tree.graphs) f.graphs.push_back(GraphDefIR{g.name, GraphExprIR::from(g.expr)});
  f.metrics.reserve(tree.metrics.size());
  for (const ast::MetricDef& m : tree.metrics) {
    // An absent on_graph stays absent; the flow's last declared graph is not resolved here.
    f.metrics.push_back(MetricDefIR{m.name, m.on_graph, ExprIR::from(m.expr)});
  }
  for (const ast::ExportDef& e : tree.exports) f.exports.push_back(ExportDefIR{e.graph, e.alias});
  for (const ast::MetricExportDef& e : tree.metric_exports) {
    f.metric_exports.push_back(MetricExportDefIR{e.metric, e.alias});
  }
  for (const ast::MetricImportDef& i : tree.metric_imports) {
    f.metric_imports.push_back(MetricImportDefIR{i.source_alias, i.local_name});
  }
  return f;
}

}  // namespace nivorel::flow
