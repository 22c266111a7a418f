#include "ir/optimize/fold.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/builtins/builtin_table.hpp"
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

// The aggregation row of `fn`, or nullptr.
const builtins::Builtin* aggregation(std::string_view fn) {
  const builtins::Builtin* b = builtins::lookup(fn, builtins::Context::MetricFlow);
  return b != nullptr && b->arity == builtins::Arity::Parts ? b : nullptr;
}

// True when some built-in of this name reads its argument at
// `positional_index` as a comparison written out (its operator and sides),
// so the argument must keep its form: `prob(2 > 1)` is not `prob(true)`.
bool reads_comparison_at(std::string_view fn, std::size_t positional_index) {
  for (const builtins::Builtin& b : builtins::all_builtins()) {
    if (b.name != fn) continue;
    const builtins::Param* p = b.positional(positional_index);
    if (p != nullptr && (p->shape == builtins::Shape::Comparison ||
                         p->shape == builtins::Shape::EdgeOrComparison)) {
      return true;
    }
  }
  return false;
}

// The parts of an aggregation call as the checks find them: by name first,
// then by position among the positional arguments. A part read as written
// (a label, an edge type, a literal min_prob) is never a metric value.
Scope aggregation_arg_scope(const builtins::Builtin& agg, const CallArgIR& arg,
                            std::size_t positional_index, Scope outer) {
  const std::string* name = arg.name();
  const builtins::Param* part =
      name != nullptr ? agg.named_param(*name) : agg.positional(positional_index);
  if (part == nullptr) return outer;
  if (builtins::read_as_written(part->shape)) return Scope::Literal;
  switch (part->level) {
    case builtins::Level::Node:
    case builtins::Level::NodeWithValue:
      return Scope::Node;
    case builtins::Level::Flow:
      return Scope::Flow;
    case builtins::Level::Same:
      break;
  }
  return outer;
}

// Per-node functions read some positional arguments as written: a number
// literal (the p of quantile, ci_lo, ci_hi), an edge type (entropy), the
// node itself or its field.
Scope node_function_arg_scope(std::string_view fn, const CallArgIR& arg, std::size_t positional_index) {
  if (arg.name() != nullptr) return Scope::Node;
  const builtins::Builtin* b = builtins::lookup(fn, builtins::Context::MetricNode);
  const builtins::Param* p = b != nullptr ? b->positional(positional_index) : nullptr;
  if (p != nullptr && builtins::read_as_written(p->shape)) return Scope::Literal;
  return Scope::Node;
}

// Folds in place: every node is rewritten where it stands, so folding an
// expression needs no second tree beside it (a rule's where clause may be
// as large as its source). A level of the tree costs one small frame.
class Folder {
 public:
  explicit Folder(const ConstantMap& constants) : constants_(constants) {}

  // `exists_live`: an exists subquery at this place is evaluated (a rule's
  // where clause, reached through operators only).
  void fold(ExprIR& e, Scope scope, bool exists_live) const {
    switch (e.kind()) {
      case ExprIR::Kind::Number:
      case ExprIR::Kind::Bool:
        return;
      case ExprIR::Kind::Var:
        fold_var(e, scope);
        return;
      case ExprIR::Kind::Field:
        // The target names a node; it is never a metric value.
        fold(*e.as<ExprIR::Field>().target, Scope::Literal, false);
        return;
      case ExprIR::Kind::Call:
        fold_call(e.as<ExprIR::Call>(), scope);
        return;
      case ExprIR::Kind::Unary:
        fold_unary(e, scope, exists_live);
        return;
      case ExprIR::Kind::Binary:
        fold_binary(e, scope, exists_live);
        return;
      case ExprIR::Kind::Exists:
        if (exists_live) fold_exists(e, scope);
        return;
    }
  }

 private:
  void fold_var(ExprIR& e, Scope scope) const {
    const std::string& name = e.as<ExprIR::Var>().name;
    bool metric_variable = scope == Scope::Flow || (scope == Scope::Node && name != "node" && name != "value");
    if (!metric_variable) return;
    if (auto it = constants_.find(name); it != constants_.end()) e.variant.emplace<ExprIR::Number>(it->second);
  }

  void fold_call(ExprIR::Call& c, Scope scope) const {
    const builtins::Builtin* agg = aggregation(c.name);
    std::size_t positional_index = 0;
    for (CallArgIR& arg : c.args) {
      const std::string* name = arg.name();
      if (name == nullptr && arg.expr().is<ExprIR::Binary>() && reads_comparison_at(c.name, positional_index)) {
        ++positional_index;
        continue;
      }
      Scope arg_scope = scope;
      if (agg != nullptr) {
        arg_scope = aggregation_arg_scope(*agg, arg, positional_index, scope);
      } else if (scope == Scope::Node) {
        arg_scope = node_function_arg_scope(c.name, arg, positional_index);
      }
      if (name == nullptr) ++positional_index;
      fold(arg.expr(), arg_scope, false);
    }
  }

  void fold_unary(ExprIR& e, Scope scope, bool exists_live) const {
    auto& u = e.as<ExprIR::Unary>();
    fold(*u.expr, scope, exists_live);
    if (auto k = u.expr->constant_value()) {
      double r = expr::apply_unary(u.op, *k);
      // Unary results are not checked for finiteness, here as in evaluation.
      if (u.op == ast::UnaryOp::Neg) {
        e.variant.emplace<ExprIR::Number>(r);
      } else {
        e.variant.emplace<ExprIR::Bool>(r != 0.0);
      }
      return;
    }
    // An identifier argument is read as written, and `- - Person` is not one.
    if (u.op != ast::UnaryOp::Neg || scope == Scope::Literal) return;
    // Negation twice gives the same bits back: `- - x` is x.
    auto* inner = u.expr->get_if<ExprIR::Unary>();
    if (inner == nullptr || inner->op != ast::UnaryOp::Neg) return;
    // Taken out of the tree first: assigning to `e` destroys both negations.
    std::unique_ptr<ExprIR> x = inner->expr.release_owner();
    e = std::move(*x);
  }

  void fold_binary(ExprIR& e, Scope scope, bool exists_live) const {
    auto& b = e.as<ExprIR::Binary>();
    fold(*b.left, scope, exists_live);
    fold(*b.right, scope, exists_live);
    auto l = b.left->constant_value();
    auto r = b.right->constant_value();
    if (!l || !r) return;
    // Refused operations (tiny divisor, non-finite result) stay for the
    // engine to report.
    auto value = expr::foldable_binary(b.op, *l, *r);
    if (!value) return;
    if (expr::is_boolean_result(b.op)) {
      e.variant.emplace<ExprIR::Bool>(*value != 0.0);
    } else {
      e.variant.emplace<ExprIR::Number>(*value);
    }
  }

  void fold_exists(ExprIR& e, Scope scope) const {
    auto& x = e.as<ExprIR::Exists>();
    if (!x.where_expr) return;
    fold(**x.where_expr, scope, true);
    auto k = (*x.where_expr)->constant_value();
    if (!k) return;
    if (*k == 0.0) {
      // A where clause that never holds: no match exists. The flag is
      // read before the node it lives in is replaced.
      const bool negated = x.negated;
      e.variant.emplace<ExprIR::Bool>(negated);
    } else {
      x.where_expr.reset();
    }
  }

  const ConstantMap& constants_;
};

}  // namespace

ExprIR fold_expr(const ExprIR& e, const ConstantMap& constants, ExistsSubqueries exists) {
  return fold_expr(e.clone(), constants, exists);
}

ExprIR fold_expr(ExprIR&& e, const ConstantMap& constants, ExistsSubqueries exists) {
  ExprIR out = std::move(e);
  Folder(constants).fold(out, Scope::Flow, exists == ExistsSubqueries::Evaluated);
  return out;
}

}  // namespace nivorel::optimize
