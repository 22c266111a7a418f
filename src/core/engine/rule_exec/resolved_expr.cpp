/*
 * Resolves a rule expression's leaves against the names of one pass. Resolver is handed to the
 * engine's expr_eval::ResolvedExpr, which asks it for each name and call it meets. While
 * answering, Resolver writes into the ResolvedExpr being built which node slots E[] reads and
 * which edge slots prob() reads. Those lists tell the callers which nodes to fetch and which edge
 * probabilities to gather.
 */
#include "core/engine/rule_exec/resolved_expr.hpp"

#include <algorithm>
#include <optional>

#include "core/engine/rule_exec/slot_lists.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ExprAst;
using expr_eval::ResolvedLeaf;
using expr_eval::ResolvedOp;

}  // namespace

// Claims the names of the pass and E[v.attr] / prob(e) of bound variables.
struct ResolvedExpr::Resolver {
  const ExprScope& scope;
  ResolvedExpr& out;

  // The Var leaf carries the VarKind as its code and the position in the matching list as its
  // slot.
  static ResolvedLeaf var_leaf(VarKind kind, std::uint32_t slot) {
    return {ResolvedOp::Var, static_cast<std::uint8_t>(kind), slot, 0, 0.0};
  }

  // Let values, then globals (the last of a name), then nodes, then edges.
  std::optional<ResolvedLeaf> var(std::string_view name) const {
    // Let names are checked first, so a let hides a global, node or edge of the same name.
    if (auto slot = position_of(scope.locals, name)) return var_leaf(VarKind::Local, *slot);
    // Searched from the end, so the last of a duplicated name wins: globals {x=1, x=2} give the
    // constant 2.
    auto global = std::find_if(scope.globals.rbegin(), scope.globals.rend(),
                               [&](const NamedValue& g) { return g.name == name; });
    // The global's value is folded in at resolution and is not read again for each match.
    if (global != scope.globals.rend()) return ResolvedLeaf{ResolvedOp::Const, 0, 0, 0, global->value};
    if (auto node = position_of(scope.nodes, name)) return var_leaf(VarKind::Node, *node);
    if (auto edge = position_of(scope.edges, name)) return var_leaf(VarKind::Edge, *edge);
    return std::nullopt;
  }

  std::optional<ResolvedLeaf> call(const ExprAst::Call& call, expr_eval::AttrNames& attrs) {
    const builtins::Builtin* b = builtins::lookup(call.name, builtins::Context::Rule);
    const ExprAst* arg = expr_eval::only_positional(call);
    // Only built-ins known in the rule context, called with exactly one positional argument, are
    // resolved here.
    if (b == nullptr || arg == nullptr) return std::nullopt;
    if (b->id == builtins::BuiltinId::E) {
      const auto* field = arg->get_if<ExprAst::Field>();
      const auto* target = field ? field->target->get_if<ExprAst::Var>() : nullptr;
      auto node = target ? position_of(scope.nodes, target->name) : std::nullopt;
      // The argument must be a field of a plain node variable, as in E[A.score] with A a node. An
      // edge variable or a nested target gets no leaf.
      if (!node) return std::nullopt;
      add_once(out.mean_nodes_, *node);
      return ResolvedLeaf{ResolvedOp::Call, static_cast<std::uint8_t>(b->id), *node,
                          attrs.index(field->field), 0.0};
    }
    if (b->id == builtins::BuiltinId::Prob) {
      const auto* v = arg->get_if<ExprAst::Var>();
      auto edge = v ? position_of(scope.edges, v->name) : std::nullopt;
      if (!edge) return std::nullopt;
      add_once(out.prob_slots_, *edge);
      return ResolvedLeaf{ResolvedOp::Call, static_cast<std::uint8_t>(b->id), *edge, 0, 0.0};
    }
    // Every other built-in gets no leaf from this resolver.
    return std::nullopt;
  }
};

ResolvedExpr::ResolvedExpr(const ExprAst& expr, const ExprScope& scope) {
  Resolver resolver{scope, *this};
  form_ = expr_eval::ResolvedExpr(expr, resolver);
}

}  // namespace nivorel::engine::rule_exec
