#include "core/engine/rule_exec/resolved_expr.hpp"

#include <algorithm>
#include <optional>

#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ExprAst;

template <class T>
std::optional<std::uint32_t> position_of(std::span<const T> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// The single positional argument of a call whose first argument is not
// named, or nullptr.
const ExprAst* only_positional(const ExprAst::Call& call) {
  if (expr_eval::first_arg_is_named(call.args)) return nullptr;
  expr_eval::PositionalArgs positional(call.args);
  return positional.size() == 1 ? positional[0] : nullptr;
}

}  // namespace

ResolvedExpr::ResolvedExpr(const ExprAst& expr, const ExprScope& scope) { add(expr, scope); }

std::uint32_t ResolvedExpr::attr_index(std::string_view name) {
  auto it = std::find(attrs_.begin(), attrs_.end(), name);
  if (it != attrs_.end()) return static_cast<std::uint32_t>(it - attrs_.begin());
  attrs_.push_back(name);
  return static_cast<std::uint32_t>(attrs_.size() - 1);
}

// Depth-first: a node is placed before its operands, so the root is first.
// The tree's depth is bounded where source text enters, as for the
// evaluator's own walk.
std::uint32_t ResolvedExpr::add(const ExprAst& expr, const ExprScope& scope) {
  const auto at = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{Op::Tree, 0, 0, 0, 0.0, &expr});
  Node resolved{Op::Tree, 0, 0, 0, 0.0, &expr};
  switch (expr.kind()) {
    case ExprAst::Kind::Number:
      resolved.op = Op::Const;
      resolved.value = expr.as<ExprAst::Number>().value;
      break;
    case ExprAst::Kind::Bool:
      resolved.op = Op::Const;
      resolved.value = expr::from_bool(expr.as<ExprAst::Bool>().value);
      break;
    case ExprAst::Kind::Var: {
      // Let values, then globals (the last of a name), then nodes, then edges.
      std::string_view name = expr.as<ExprAst::Var>().name;
      if (auto slot = position_of(scope.locals, name)) {
        resolved.op = Op::Local;
        resolved.a = *slot;
        break;
      }
      auto global = std::find_if(scope.globals.rbegin(), scope.globals.rend(),
                                 [&](const NamedValue& g) { return g.name == name; });
      if (global != scope.globals.rend()) {
        resolved.op = Op::Const;
        resolved.value = global->value;
      } else if (auto node = position_of(scope.nodes, name)) {
        resolved.op = Op::NodeVar;
        resolved.a = *node;
      } else if (auto edge = position_of(scope.edges, name)) {
        resolved.op = Op::EdgeVar;
        resolved.a = *edge;
      }
      break;
    }
    case ExprAst::Kind::Call: {
      const auto& call = expr.as<ExprAst::Call>();
      const builtins::Builtin* b = builtins::lookup(call.name, builtins::Context::Rule);
      const ExprAst* arg = only_positional(call);
      if (b == nullptr || arg == nullptr) break;
      if (b->id == builtins::BuiltinId::E) {
        const auto* field = arg->get_if<ExprAst::Field>();
        const auto* target = field ? field->target->get_if<ExprAst::Var>() : nullptr;
        auto node = target ? position_of(scope.nodes, target->name) : std::nullopt;
        if (!node) break;
        resolved.op = Op::Mean;
        resolved.a = *node;
        resolved.b = attr_index(field->field);
        if (std::find(mean_nodes_.begin(), mean_nodes_.end(), *node) == mean_nodes_.end()) {
          mean_nodes_.push_back(*node);
        }
      } else if (b->id == builtins::BuiltinId::Prob) {
        const auto* var = arg->get_if<ExprAst::Var>();
        auto edge = var ? position_of(scope.edges, var->name) : std::nullopt;
        if (!edge) break;
        resolved.op = Op::EdgeProb;
        resolved.a = *edge;
        if (!reads_edge_prob(*edge)) prob_slots_.push_back(*edge);
      }
      break;
    }
    case ExprAst::Kind::Unary: {
      const auto& u = expr.as<ExprAst::Unary>();
      resolved.op = Op::Unary;
      resolved.code = static_cast<std::uint8_t>(u.op);
      resolved.a = add(*u.expr, scope);
      break;
    }
    case ExprAst::Kind::Binary: {
      const auto& bin = expr.as<ExprAst::Binary>();
      resolved.op = Op::Binary;
      resolved.code = static_cast<std::uint8_t>(bin.op);
      resolved.a = add(*bin.left, scope);
      resolved.b = add(*bin.right, scope);
      break;
    }
    case ExprAst::Kind::Field:
    case ExprAst::Kind::Exists:
      break;  // the tree's own way: its error, or the where clause's subquery
  }
  nodes_[at] = resolved;
  return at;
}

}  // namespace nivorel::engine::rule_exec
