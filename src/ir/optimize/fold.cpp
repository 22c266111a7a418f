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

// A leaf that a child slot holds until folding fills it in.
const ExprIR& placeholder() {
  static const ExprIR zero = ExprIR::number(0.0);
  return zero;
}

// Argument slots are made out of line: their temporaries would otherwise
// enlarge the frame of fold_call, which stays on the stack while the
// argument's subtree folds.
[[gnu::noinline]] void append_copy(std::vector<CallArgIR>& args, const CallArgIR& arg) { args.push_back(arg); }

// A new argument holding a placeholder (named when `name` is given); the
// slot to fold into.
[[gnu::noinline]] ExprIR& append_placeholder(std::vector<CallArgIR>& args, const std::string* name) {
  if (name != nullptr) {
    args.push_back(CallArgIR::Named{*name, placeholder()});
  } else {
    args.push_back(CallArgIR::Positional{placeholder()});
  }
  return args.back().expr();
}

// Folds by filling in a target that the caller has already placed (a
// placeholder leaf): children are folded straight into their own slots, so
// a level of the tree costs one small frame and no expression temporaries.
class Folder {
 public:
  explicit Folder(const ConstantMap& constants) : constants_(constants) {}

  // `exists_live`: an exists subquery at this place is evaluated (a rule's
  // where clause, reached through operators only).
  void fold_into(const ExprIR& e, Scope scope, bool exists_live, ExprIR& out) const {
    switch (e.kind()) {
      case ExprIR::Kind::Number:
        out.variant.emplace<ExprIR::Number>(e.as<ExprIR::Number>().value);
        return;
      case ExprIR::Kind::Bool:
        out.variant.emplace<ExprIR::Bool>(e.as<ExprIR::Bool>().value);
        return;
      case ExprIR::Kind::Var:
        fold_var(e.as<ExprIR::Var>(), scope, out);
        return;
      case ExprIR::Kind::Field: {
        const auto& f = e.as<ExprIR::Field>();
        auto& t = out.variant.emplace<ExprIR::Field>(placeholder(), f.field);
        // The target names a node; it is never a metric value.
        fold_into(*f.target, Scope::Literal, false, *t.target);
        return;
      }
      case ExprIR::Kind::Call:
        fold_call(e.as<ExprIR::Call>(), scope, out);
        return;
      case ExprIR::Kind::Unary:
        fold_unary(e.as<ExprIR::Unary>(), scope, exists_live, out);
        return;
      case ExprIR::Kind::Binary:
        fold_binary(e.as<ExprIR::Binary>(), scope, exists_live, out);
        return;
      case ExprIR::Kind::Exists:
        if (!exists_live) {
          out = e;
          return;
        }
        fold_exists(e.as<ExprIR::Exists>(), scope, out);
        return;
    }
  }

 private:
  void fold_var(const ExprIR::Var& v, Scope scope, ExprIR& out) const {
    bool metric_variable = scope == Scope::Flow ||
                           (scope == Scope::Node && v.name != "node" && v.name != "value");
    if (metric_variable) {
      if (auto it = constants_.find(v.name); it != constants_.end()) {
        out.variant.emplace<ExprIR::Number>(it->second);
        return;
      }
    }
    out.variant.emplace<ExprIR::Var>(v.name);
  }

  void fold_call(const ExprIR::Call& c, Scope scope, ExprIR& out) const {
    auto& t = out.variant.emplace<ExprIR::Call>(c.name, std::vector<CallArgIR>{});
    t.args.reserve(c.args.size());
    const builtins::Builtin* agg = aggregation(c.name);
    std::size_t positional_index = 0;
    for (const CallArgIR& arg : c.args) {
      const std::string* name = arg.name();
      if (name == nullptr && arg.expr().is<ExprIR::Binary>() && reads_comparison_at(c.name, positional_index)) {
        append_copy(t.args, arg);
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
      fold_into(arg.expr(), arg_scope, false, append_placeholder(t.args, name));
    }
  }

  void fold_unary(const ExprIR::Unary& u, Scope scope, bool exists_live, ExprIR& out) const {
    auto& t = out.variant.emplace<ExprIR::Unary>(u.op, placeholder());
    fold_into(*u.expr, scope, exists_live, *t.expr);
    if (auto k = t.expr->constant_value()) {
      double r = expr::apply_unary(u.op, *k);
      // Unary results are not checked for finiteness, here as in evaluation.
      if (u.op == ast::UnaryOp::Neg) {
        out.variant.emplace<ExprIR::Number>(r);
      } else {
        out.variant.emplace<ExprIR::Bool>(r != 0.0);
      }
      return;
    }
    // An identifier argument is read as written, and `- - Person` is not one.
    if (u.op != ast::UnaryOp::Neg || scope == Scope::Literal) return;
    // Negation twice gives the same bits back: `- - x` is x.
    auto* inner = t.expr->get_if<ExprIR::Unary>();
    if (inner == nullptr || inner->op != ast::UnaryOp::Neg) return;
    std::unique_ptr<ExprIR> x = inner->expr.release_owner();
    out = std::move(*x);
  }

  void fold_binary(const ExprIR::Binary& b, Scope scope, bool exists_live, ExprIR& out) const {
    auto& t = out.variant.emplace<ExprIR::Binary>(b.op, placeholder(), placeholder());
    fold_into(*b.left, scope, exists_live, *t.left);
    fold_into(*b.right, scope, exists_live, *t.right);
    auto l = t.left->constant_value();
    auto r = t.right->constant_value();
    if (!l || !r) return;
    // Refused operations (tiny divisor, non-finite result) stay for the
    // engine to report.
    auto value = expr::foldable_binary(b.op, *l, *r);
    if (!value) return;
    if (expr::is_boolean_result(b.op)) {
      out.variant.emplace<ExprIR::Bool>(*value != 0.0);
    } else {
      out.variant.emplace<ExprIR::Number>(*value);
    }
  }

  void fold_exists(const ExprIR::Exists& x, Scope scope, ExprIR& out) const {
    auto& t = out.variant.emplace<ExprIR::Exists>(x.pattern, std::nullopt, x.negated);
    if (!x.where_expr) return;
    t.where_expr.emplace(placeholder());
    fold_into(**x.where_expr, scope, true, **t.where_expr);
    auto k = (*t.where_expr)->constant_value();
    if (!k) return;
    if (*k == 0.0) {
      // A where clause that never holds: no match exists.
      out.variant.emplace<ExprIR::Bool>(x.negated);
    } else {
      t.where_expr.reset();
    }
  }

  const ConstantMap& constants_;
};

}  // namespace

ExprIR fold_expr(const ExprIR& e, const ConstantMap& constants, ExistsSubqueries exists) {
  ExprIR out = placeholder();
  Folder(constants).fold_into(e, Scope::Flow, exists == ExistsSubqueries::Evaluated, out);
  return out;
}

}  // namespace nivorel::optimize
