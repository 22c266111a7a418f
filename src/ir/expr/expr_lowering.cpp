// Lowering expressions from the syntax tree and raising them back: the same
// structural copy in the two directions. Numbers are copied bit for bit and
// nothing is resolved or tested.
#include "ir/expr/expr_ir.hpp"

namespace nivorel::expr {

ExprIR ExprIR::from(const ast::ExprAst& tree) {
  return std::visit(
      [](const auto& n) -> ExprIR {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::ExprAst::Number>) {
          return ExprIR{Number{n.value}};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Bool>) {
          return ExprIR{Bool{n.value}};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Var>) {
          return ExprIR{Var{n.name}};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Field>) {
          return ExprIR{Field{from(*n.target), n.field}};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Call>) {
          Call c{n.name, {}};
          c.args.reserve(n.args.size());
          for (const ast::CallArg& a : n.args) c.args.push_back(CallArgIR::from(a));
          return ExprIR{std::move(c)};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Unary>) {
          return ExprIR{Unary{n.op, from(*n.expr)}};
        } else if constexpr (std::is_same_v<T, ast::ExprAst::Binary>) {
          return ExprIR{Binary{n.op, from(*n.left), from(*n.right)}};
        } else {
          static_assert(std::is_same_v<T, ast::ExprAst::Exists>);
          Exists x{n.pattern, std::nullopt, n.negated};
          if (n.where_expr) x.where_expr = from(**n.where_expr);
          return ExprIR{std::move(x)};
        }
      },
      tree.variant);
}

ast::ExprAst ExprIR::to_ast() const {
  return std::visit(
      [](const auto& n) -> ast::ExprAst {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Number>) {
          return ast::ExprAst{ast::ExprAst::Number{n.value}};
        } else if constexpr (std::is_same_v<T, Bool>) {
          return ast::ExprAst{ast::ExprAst::Bool{n.value}};
        } else if constexpr (std::is_same_v<T, Var>) {
          return ast::ExprAst{ast::ExprAst::Var{n.name}};
        } else if constexpr (std::is_same_v<T, Field>) {
          return ast::ExprAst{ast::ExprAst::Field{n.target->to_ast(), n.field}};
        } else if constexpr (std::is_same_v<T, Call>) {
          ast::ExprAst::Call c{n.name, {}};
          c.args.reserve(n.args.size());
          for (const CallArgIR& a : n.args) c.args.push_back(a.to_ast());
          return ast::ExprAst{std::move(c)};
        } else if constexpr (std::is_same_v<T, Unary>) {
          return ast::ExprAst{ast::ExprAst::Unary{n.op, n.expr->to_ast()}};
        } else if constexpr (std::is_same_v<T, Binary>) {
          return ast::ExprAst{ast::ExprAst::Binary{n.op, n.left->to_ast(), n.right->to_ast()}};
        } else {
          static_assert(std::is_same_v<T, Exists>);
          ast::ExprAst::Exists x{n.pattern, std::nullopt, n.negated};
          if (n.where_expr) x.where_expr = (*n.where_expr)->to_ast();
          return ast::ExprAst{std::move(x)};
        }
      },
      variant);
}

CallArgIR CallArgIR::from(const ast::CallArg& tree) {
  if (const auto* p = tree.get_if<ast::CallArg::Positional>()) {
    return CallArgIR{Positional{ExprIR::from(p->value)}};
  }
  const auto& n = tree.as<ast::CallArg::Named>();
  return CallArgIR{Named{n.name, ExprIR::from(n.value)}};
}

ast::CallArg CallArgIR::to_ast() const {
  if (const auto* p = get_if<Positional>()) {
    return ast::CallArg{ast::CallArg::Positional{p->value.to_ast()}};
  }
  const auto& n = as<Named>();
  return ast::CallArg{ast::CallArg::Named{n.name, n.value.to_ast()}};
}

}  // namespace nivorel::expr
