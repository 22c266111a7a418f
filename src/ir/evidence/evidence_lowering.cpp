// Lowering evidence blocks from the syntax tree and raising them back.
#include "ir/evidence/evidence_ir.hpp"

namespace nivorel::evidence {

// Maps each tree alternative to the IR alternative of the same name, field by field and in
// declaration order.
ObserveStmtIR ObserveStmtIR::from(const ast::ObserveStmt& tree) {
  return std::visit(
      [](const auto& o) -> ObserveStmtIR {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ast::ObserveStmt::Edge>) {
          return ObserveStmtIR{Edge{o.edge_type, o.src, o.dst, o.mode}};
        } else if constexpr (std::is_same_v<T, ast::ObserveStmt::EdgeWeight>) {
          return ObserveStmtIR{EdgeWeight{o.edge_type, o.src, o.dst, o.value, o.precision}};
        } else {
          // If the tree's variant gains an alternative with no branch here, this fails to compile
          // instead of being silently treated as an observation.
          static_assert(std::is_same_v<T, ast::ObserveStmt::Attribute>);
          return ObserveStmtIR{Attribute{o.node, o.attr, o.value, o.precision}};
        }
      },
      tree.variant);
}

// The exact mirror of `from`. Lowering and then raising an observation gives back the same
// alternative with equal fields.
ast::ObserveStmt ObserveStmtIR::to_ast() const {
  return std::visit(
      [](const auto& o) -> ast::ObserveStmt {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Edge>) {
          return ast::ObserveStmt{ast::ObserveStmt::Edge{o.edge_type, o.src, o.dst, o.mode}};
        } else if constexpr (std::is_same_v<T, EdgeWeight>) {
          return ast::ObserveStmt{ast::ObserveStmt::EdgeWeight{o.edge_type, o.src, o.dst, o.value, o.precision}};
        } else {
          static_assert(std::is_same_v<T, Attribute>);
          // The same compile-time guard as in `from`, for the IR's own alternatives.
          return ast::ObserveStmt{ast::ObserveStmt::Attribute{o.node, o.attr, o.value, o.precision}};
        }
      },
      variant);
}

// Observations keep their source order. The body text is copied unchanged, so raising the result
// restores it.
EvidenceIR EvidenceIR::from(const ast::EvidenceDef& tree) {
  EvidenceIR e;
  e.name = tree.name;
  e.on_model = tree.on_model;
  // Reserves once so that the loop's push_backs do not reallocate.
  e.observations.reserve(tree.observations.size());
  for (const ast::ObserveStmt& o : tree.observations) e.observations.push_back(ObserveStmtIR::from(o));
  e.source = tree.source;
  return e;
}

// Rebuilds a tree evidence block from the IR, keeping the order of observations.
ast::EvidenceDef EvidenceIR::to_ast() const {
  ast::EvidenceDef e;
  e.name = name;
  e.on_model = on_model;
  e.observations.reserve(observations.size());
  for (const ObserveStmtIR& o : observations) e.observations.push_back(o.to_ast());
  e.source = source;
  return e;
}

}  // namespace nivorel::evidence
