#include "ir/optimize/fold.hpp"

#include <cstddef>
#include <string_view>

#include "ir/expr/ops.hpp"

namespace nivorel::optimize {
namespace {

using expr::CallArgIR;
using expr::ExprIR;

// How the engine reads a bare name at a given place of a metric expression.
enum class Scope : unsigned char {
  Literal,  // never as a metric variable (identifiers, field targets, literal-only arguments)
  Flow,     // flow level: every name is a metric variable
  Node,     // per-node level: every name but the current node and the fold accumulator
};

bool is_aggregation(std::string_view fn) {
  return fn == "count_nodes" || fn == "sum_nodes" || fn == "fold_nodes" || fn == "avg_degree";
}

// Functions that read the two sides of a comparison argument themselves.
bool reads_comparison_sides(std::string_view fn) {
  return fn == "prob" || fn == "credible" || fn == "prob_correlated";
}

// The parts of an aggregation call as the engine and the checks find them:
// by name first, then by position among the positional arguments.
Scope aggregation_arg_scope(std::string_view fn, const CallArgIR& arg, std::size_t positional_index,
                            Scope outer) {
  if (const std::string* name = arg.name()) {
    if (*name == "label" || *name == "edge_type" || *name == "min_prob") return Scope::Literal;
    if (*name == "where" || *name == "contrib" || *name == "order_by" || *name == "step") return Scope::Node;
    if (*name == "init") return Scope::Flow;
    return outer;
  }
  switch (positional_index) {
    case 0:  // label
      return Scope::Literal;
    case 1:  // edge type of avg_degree, else where
      return fn == "avg_degree" ? Scope::Literal : Scope::Node;
    case 2:  // contrib of sum_nodes, order_by of fold_nodes
      return fn == "avg_degree" ? outer : Scope::Node;
    case 3:  // init of fold_nodes
      return fn == "fold_nodes" ? Scope::Flow : outer;
    case 4:  // step of fold_nodes
      return fn == "fold_nodes" ? Scope::Node : outer;
    default:
      return outer;
  }
}

// Per-node functions whose second positional argument is read as written: a
// number literal (quantile, ci_lo, ci_hi) or an edge type (entropy).
Scope node_function_arg_scope(std::string_view fn, const CallArgIR& arg, std::size_t positional_index) {
  if (arg.name() == nullptr && positional_index == 1 &&
      (fn == "quantile" || fn == "ci_lo" || fn == "ci_hi" || fn == "entropy")) {
    return Scope::Literal;
  }
  return Scope::Node;
}

class Folder {
 public:
  explicit Folder(const ConstantMap& constants) : constants_(constants) {}

  ExprIR fold(const ExprIR& e, Scope scope) const {
    if (e.is<ExprIR::Number>() || e.is<ExprIR::Bool>()) return e;
    if (const auto* v = e.get_if<ExprIR::Var>()) return fold_var(*v, scope);
    if (const auto* f = e.get_if<ExprIR::Field>()) {
      // The target names a node; it is never a metric value.
      return ExprIR{ExprIR::Field{fold(*f->target, Scope::Literal), f->field}};
    }
    if (const auto* c = e.get_if<ExprIR::Call>()) return fold_call(*c, scope);
    if (const auto* u = e.get_if<ExprIR::Unary>()) return fold_unary(*u, scope);
    if (const auto* b = e.get_if<ExprIR::Binary>()) return fold_binary(*b, scope);
    return fold_exists(e.as<ExprIR::Exists>(), scope);
  }

 private:
  ExprIR fold_var(const ExprIR::Var& v, Scope scope) const {
    bool metric_variable = scope == Scope::Flow ||
                           (scope == Scope::Node && v.name != "node" && v.name != "value");
    if (metric_variable) {
      if (auto it = constants_.find(v.name); it != constants_.end()) return ExprIR::number(it->second);
    }
    return ExprIR{v};
  }

  ExprIR fold_call(const ExprIR::Call& c, Scope scope) const {
    ExprIR::Call out{c.name, {}};
    out.args.reserve(c.args.size());
    std::size_t positional_index = 0;
    for (const CallArgIR& arg : c.args) {
      bool positional = arg.name() == nullptr;
      if (positional && reads_comparison_sides(c.name) && arg.expr().is<ExprIR::Binary>()) {
        out.args.push_back(arg);
      } else {
        Scope arg_scope = scope;
        if (is_aggregation(c.name)) {
          arg_scope = aggregation_arg_scope(c.name, arg, positional_index, scope);
        } else if (scope == Scope::Node) {
          arg_scope = node_function_arg_scope(c.name, arg, positional_index);
        }
        ExprIR value = fold(arg.expr(), arg_scope);
        if (positional) {
          out.args.push_back(CallArgIR{CallArgIR::Positional{std::move(value)}});
        } else {
          out.args.push_back(CallArgIR{CallArgIR::Named{*arg.name(), std::move(value)}});
        }
      }
      if (positional) ++positional_index;
    }
    return ExprIR{std::move(out)};
  }

  ExprIR fold_unary(const ExprIR::Unary& u, Scope scope) const {
    ExprIR inner = fold(*u.expr, scope);
    if (auto k = inner.constant_value()) {
      double r = expr::apply_unary(u.op, *k);
      // Unary results are not checked for finiteness, here as in evaluation.
      return u.op == ast::UnaryOp::Neg ? ExprIR::number(r) : ExprIR::boolean(r != 0.0);
    }
    if (u.op == ast::UnaryOp::Neg) {
      // Negation twice gives the same bits back.
      if (auto* nested = inner.get_if<ExprIR::Unary>(); nested && nested->op == ast::UnaryOp::Neg) {
        ExprIR x = std::move(*nested->expr);
        return x;
      }
    }
    return ExprIR{ExprIR::Unary{u.op, std::move(inner)}};
  }

  ExprIR fold_binary(const ExprIR::Binary& b, Scope scope) const {
    ExprIR left = fold(*b.left, scope);
    ExprIR right = fold(*b.right, scope);
    auto l = left.constant_value();
    auto r = right.constant_value();
    if (l && r) {
      if (auto value = expr::foldable_binary(b.op, *l, *r)) {
        return expr::is_boolean_result(b.op) ? ExprIR::boolean(*value != 0.0) : ExprIR::number(*value);
      }
    }
    return ExprIR{ExprIR::Binary{b.op, std::move(left), std::move(right)}};
  }

  ExprIR fold_exists(const ExprIR::Exists& x, Scope scope) const {
    if (!x.where_expr) return ExprIR{x};
    ExprIR where = fold(**x.where_expr, scope);
    if (auto k = where.constant_value()) {
      // A where clause that never holds: no match exists.
      if (*k == 0.0) return ExprIR::boolean(x.negated);
      return ExprIR{ExprIR::Exists{x.pattern, std::nullopt, x.negated}};
    }
    return ExprIR{ExprIR::Exists{x.pattern, std::move(where), x.negated}};
  }

  const ConstantMap& constants_;
};

}  // namespace

ExprIR fold_expr(const ExprIR& e, const ConstantMap& constants) {
  return Folder(constants).fold(e, Scope::Flow);
}

}  // namespace nivorel::optimize
