// Lowering rules and actions from the syntax tree and raising them back.
#include "ir/rule/rule_ir.hpp"

namespace nivorel::rule {

using expr::ExprIR;

// Each syntax-tree action kind maps to the intermediate kind of the same name. Only the expression
// is lowered; every other field is copied. The static_assert in the last branch stops a new
// syntax-tree kind from compiling into Suppress by default.
ActionIR ActionIR::from(const ast::ActionStmt& tree) {
  return std::visit(
      [](const auto& a) -> ActionIR {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ast::ActionStmt::Let>) {
          return ActionIR{Let{a.name, ExprIR::from(a.expr)}};
        } else if constexpr (std::is_same_v<T, ast::ActionStmt::SetExpectation>) {
          return ActionIR{SetExpectation{a.node_var, a.attr, ExprIR::from(a.expr)}};
        } else if constexpr (std::is_same_v<T, ast::ActionStmt::ForceAbsent>) {
          return ActionIR{ForceAbsent{a.edge_var}};
        } else if constexpr (std::is_same_v<T, ast::ActionStmt::NonBayesianNudge>) {
          return ActionIR{NonBayesianNudge{a.node_var, a.attr, ExprIR::from(a.expr), a.variance}};
        } else if constexpr (std::is_same_v<T, ast::ActionStmt::SoftUpdate>) {
          return ActionIR{SoftUpdate{a.node_var, a.attr, ExprIR::from(a.expr), a.precision, a.count}};
        } else if constexpr (std::is_same_v<T, ast::ActionStmt::Delete>) {
          return ActionIR{Delete{a.edge_var, a.confidence}};
        } else {
          static_assert(std::is_same_v<T, ast::ActionStmt::Suppress>);
          return ActionIR{Suppress{a.edge_var, a.weight}};
        }
      },
      tree.variant);
}

// Reverses from(): each expression is raised with to_ast() and the remaining fields are copied, so
// an action keeps its kind and plain fields across the round trip.
ast::ActionStmt ActionIR::to_ast() const {
  return std::visit(
      [](const auto& a) -> ast::ActionStmt {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Let>) {
          return ast::ActionStmt{ast::ActionStmt::Let{a.name, a.expr.to_ast()}};
        } else if constexpr (std::is_same_v<T, SetExpectation>) {
          return ast::ActionStmt{ast::ActionStmt::SetExpectation{a.node_var, a.attr, a.expr.to_ast()}};
        } else if constexpr (std::is_same_v<T, ForceAbsent>) {
          return ast::ActionStmt{ast::ActionStmt::ForceAbsent{a.edge_var}};
        } else if constexpr (std::is_same_v<T, NonBayesianNudge>) {
          return ast::ActionStmt{ast::ActionStmt::NonBayesianNudge{a.node_var, a.attr, a.expr.to_ast(), a.variance}};
        } else if constexpr (std::is_same_v<T, SoftUpdate>) {
          return ast::ActionStmt{
              ast::ActionStmt::SoftUpdate{a.node_var, a.attr, a.expr.to_ast(), a.precision, a.count}};
        } else if constexpr (std::is_same_v<T, Delete>) {
          return ast::ActionStmt{ast::ActionStmt::Delete{a.edge_var, a.confidence}};
        } else {
          static_assert(std::is_same_v<T, Suppress>);
          return ast::ActionStmt{ast::ActionStmt::Suppress{a.edge_var, a.weight}};
        }
      },
      variant);
}

// Name, model, patterns and mode are copied as they are. Only the optional where-expression and
// the actions are lowered, the actions in their written order.
RuleIR RuleIR::from(const ast::RuleDef& tree) {
  RuleIR r;
  r.name = tree.name;
  r.on_model = tree.on_model;
  r.patterns = tree.patterns;
  // An absent where clause stays absent; it is not turned into an empty expression.
  if (tree.where_expr) r.where_expr = ExprIR::from(*tree.where_expr);
  r.actions.reserve(tree.actions.size());
  for (const ast::ActionStmt& a : tree.actions) r.actions.push_back(ActionIR::from(a));
  r.mode = tree.mode;
  return r;
}

// Mirrors from() field by field. Reserving the action count avoids regrowth while the actions are
// raised in order.
ast::RuleDef RuleIR::to_ast() const {
  ast::RuleDef r;
  r.name = name;
  r.on_model = on_model;
  r.patterns = patterns;
  if (where_expr) r.where_expr = where_expr->to_ast();
  r.actions.reserve(actions.size());
  for (const ActionIR& a : actions) r.actions.push_back(a.to_ast());
  r.mode = mode;
  return r;
}

// Equal variant indices are taken to mean equal kinds. That lets each branch below fetch the
// tree's alternative with std::get, while different kinds return false at once.
bool ActionIR::raises_to(const ast::ActionStmt& tree) const {
  if (variant.index() != tree.variant.index()) return false;
  return std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Let>) {
          const auto& t = std::get<ast::ActionStmt::Let>(tree.variant);
          // The plain fields are compared before the expression. Because && short-circuits, the
          // expression walk runs only when they already agree.
          return a.name == t.name && a.expr.raises_to(t.expr);
        } else if constexpr (std::is_same_v<T, SetExpectation>) {
          const auto& t = std::get<ast::ActionStmt::SetExpectation>(tree.variant);
          return a.node_var == t.node_var && a.attr == t.attr && a.expr.raises_to(t.expr);
        } else if constexpr (std::is_same_v<T, ForceAbsent>) {
          return a.edge_var == std::get<ast::ActionStmt::ForceAbsent>(tree.variant).edge_var;
        } else if constexpr (std::is_same_v<T, NonBayesianNudge>) {
          const auto& t = std::get<ast::ActionStmt::NonBayesianNudge>(tree.variant);
          return a.node_var == t.node_var && a.attr == t.attr && a.variance == t.variance &&
                 a.expr.raises_to(t.expr);
        } else if constexpr (std::is_same_v<T, SoftUpdate>) {
          const auto& t = std::get<ast::ActionStmt::SoftUpdate>(tree.variant);
          return a.node_var == t.node_var && a.attr == t.attr && a.precision == t.precision &&
                 a.count == t.count && a.expr.raises_to(t.expr);
        } else if constexpr (std::is_same_v<T, Delete>) {
          const auto& t = std::get<ast::ActionStmt::Delete>(tree.variant);
          return a.edge_var == t.edge_var && a.confidence == t.confidence;
        } else {
          static_assert(std::is_same_v<T, Suppress>);
          const auto& t = std::get<ast::ActionStmt::Suppress>(tree.variant);
          return a.edge_var == t.edge_var && a.weight == t.weight;
        }
      },
      variant);
}

// The cheap scalar and pattern comparisons come first and return early.
bool RuleIR::raises_to(const ast::RuleDef& tree) const {
  if (name != tree.name || on_model != tree.on_model || patterns != tree.patterns || mode != tree.mode) return false;
  // A where-expression must be present on both sides or absent on both. Only then is its content
  // compared.
  if (where_expr.has_value() != tree.where_expr.has_value()) return false;
  if (where_expr && !where_expr->raises_to(*tree.where_expr)) return false;
  // The actions must match pairwise in order, so an equal but reordered list gives false. The size
  // check keeps tree.actions[i] in range in the loop.
  if (actions.size() != tree.actions.size()) return false;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (!actions[i].raises_to(tree.actions[i])) return false;
  }
  return true;
}

}  // namespace nivorel::rule
