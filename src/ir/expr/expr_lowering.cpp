// Lowering expressions from the syntax tree and raising them back: the same
// structural copy in the two directions. Numbers are copied bit for bit and
// nothing is resolved or tested.
//
// Both directions walk with an explicit work list: each step converts one
// node, gives its children placeholders, and queues (source child, target
// placeholder) pairs, so the depth of a tree never reaches the call stack.
#include <bit>
#include <cstdint>
#include <vector>

#include "ir/expr/expr_ir.hpp"

namespace nivorel::expr {
namespace {

// A leaf that a child slot holds until the walk fills it in.
const ExprIR& ir_placeholder() {
  // Built once and copied into every child slot that is not yet converted. It is a Number leaf, so
  // each copy has no children of its own.
  static const ExprIR placeholder = ExprIR::number(0.0);
  return placeholder;
}
// The tree-side twin of ir_placeholder, used by raising.
const ast::ExprAst& ast_placeholder() {
  static const ast::ExprAst placeholder = ast::ExprAst::number(0.0);
  return placeholder;
}

// A node without children: converting it queues nothing.
template <class Expr>
bool is_leaf(const Expr& e) {
  // These three kinds own no child expression. Converting one pushes no step, so a call converts
  // leaf arguments at once instead of queueing them.
  return e.template is<typename Expr::Number>() || e.template is<typename Expr::Bool>() ||
         e.template is<typename Expr::Var>();
}

// `from` points at a node of the input tree. `to` points at a slot of the output that still holds
// the placeholder. Each step converts one node into its slot.
struct LowerStep {
  const ast::ExprAst* from;
  ExprIR* to;
};

// Replaces the placeholder in `to` with the kind of `from` and copies the node's own fields. Each
// child slot starts as a placeholder, and a (source child, slot) step is pushed for it. Emplacing
// destroys what `to` held, so a slot must not be converted twice.
void lower_shallow(const ast::ExprAst& from, ExprIR& to, std::vector<LowerStep>& work) {
  using A = ast::ExprAst;
  switch (from.kind()) {
    case A::Kind::Number:
      to.variant.emplace<ExprIR::Number>(from.as<A::Number>().value);
      return;
    case A::Kind::Bool:
      to.variant.emplace<ExprIR::Bool>(from.as<A::Bool>().value);
      return;
    case A::Kind::Var:
      to.variant.emplace<ExprIR::Var>(from.as<A::Var>().name);
      return;
    case A::Kind::Field: {
      const auto& f = from.as<A::Field>();
      // The new target holds a placeholder. Its address inside the box is what the step records.
      auto& t = to.variant.emplace<ExprIR::Field>(ir_placeholder(), f.field);
      work.push_back({&*f.target, &*t.target});
      return;
    }
    case A::Kind::Call: {
      const auto& c = from.as<A::Call>();
      // The argument list is filled completely before any step takes an element's address.
      auto& t = to.variant.emplace<ExprIR::Call>(c.name, std::vector<CallArgIR>{});
      t.args.reserve(c.args.size());
      for (const ast::CallArg& a : c.args) {
        if (const std::string* name = a.name()) {
          t.args.push_back(CallArgIR::Named{*name, ir_placeholder()});
        } else {
          t.args.push_back(CallArgIR::Positional{ir_placeholder()});
        }
      }
      // Queued once the list stops growing, so the addresses stay valid.
      // Leaves are converted here: a call with a million literal arguments
      // would otherwise queue a million steps.
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        const ast::ExprAst& arg = c.args[i].expr();
        if (is_leaf(arg)) {
          // Only leaves take this path, so the recursion is one level deep and never reaches the
          // work list.
          lower_shallow(arg, t.args[i].expr(), work);
        } else {
          work.push_back({&arg, &t.args[i].expr()});
        }
      }
      return;
    }
    case A::Kind::Unary: {
      const auto& u = from.as<A::Unary>();
      auto& t = to.variant.emplace<ExprIR::Unary>(u.op, ir_placeholder());
      work.push_back({&*u.expr, &*t.expr});
      return;
    }
    case A::Kind::Binary: {
      const auto& b = from.as<A::Binary>();
      auto& t = to.variant.emplace<ExprIR::Binary>(b.op, ir_placeholder(), ir_placeholder());
      work.push_back({&*b.left, &*t.left});
      // Right is pushed last, so it pops first. Each step writes its own slot, so the fill order
      // does not change the result. For Binary(Add, Var a, Number 1), the root step pushes both
      // children; the loop converts Number 1, then Var a, and the list is empty.
      work.push_back({&*b.right, &*t.right});
      return;
    }
    case A::Kind::Exists: {
      const auto& x = from.as<A::Exists>();
      // The pattern is copied whole rather than walked. Only the optional where expression becomes
      // a step.
      auto& t = to.variant.emplace<ExprIR::Exists>(x.pattern, std::nullopt, x.negated);
      if (x.where_expr) {
        // A slot is made only when the source has a where expression, so an absent one stays
        // nullopt.
        t.where_expr.emplace(ir_placeholder());
        work.push_back({&**x.where_expr, &**t.where_expr});
      }
      return;
    }
  }
}

// The raising counterpart of LowerStep: an IR node to read and a tree slot holding
// ast_placeholder() to overwrite.
struct RaiseStep {
  const ExprIR* from;
  ast::ExprAst* to;
};

// The same shallow conversion as lower_shallow with the two sides swapped. It keeps the same leaf
// shortcut for call arguments and the same right-pops-first order.
void raise_shallow(const ExprIR& from, ast::ExprAst& to, std::vector<RaiseStep>& work) {
  using A = ast::ExprAst;
  switch (from.kind()) {
    case ExprIR::Kind::Number:
      to.variant.emplace<A::Number>(from.as<ExprIR::Number>().value);
      return;
    case ExprIR::Kind::Bool:
      to.variant.emplace<A::Bool>(from.as<ExprIR::Bool>().value);
      return;
    case ExprIR::Kind::Var:
      to.variant.emplace<A::Var>(from.as<ExprIR::Var>().name);
      return;
    case ExprIR::Kind::Field: {
      const auto& f = from.as<ExprIR::Field>();
      auto& t = to.variant.emplace<A::Field>(ast_placeholder(), f.field);
      work.push_back({&*f.target, &*t.target});
      return;
    }
    case ExprIR::Kind::Call: {
      const auto& c = from.as<ExprIR::Call>();
      // The placeholders are added for every argument before any address is queued, so no element
      // moves after its address is taken.
      auto& t = to.variant.emplace<A::Call>(c.name, std::vector<ast::CallArg>{});
      t.args.reserve(c.args.size());
      for (const CallArgIR& a : c.args) {
        if (const std::string* name = a.name()) {
          t.args.push_back(ast::CallArg::Named{*name, ast_placeholder()});
        } else {
          t.args.push_back(ast::CallArg::Positional{ast_placeholder()});
        }
      }
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        const ExprIR& arg = c.args[i].expr();
        if (is_leaf(arg)) {
          raise_shallow(arg, t.args[i].expr(), work);
        } else {
          work.push_back({&arg, &t.args[i].expr()});
        }
      }
      return;
    }
    case ExprIR::Kind::Unary: {
      const auto& u = from.as<ExprIR::Unary>();
      auto& t = to.variant.emplace<A::Unary>(u.op, ast_placeholder());
      work.push_back({&*u.expr, &*t.expr});
      return;
    }
    case ExprIR::Kind::Binary: {
      const auto& b = from.as<ExprIR::Binary>();
      auto& t = to.variant.emplace<A::Binary>(b.op, ast_placeholder(), ast_placeholder());
      work.push_back({&*b.left, &*t.left});
      work.push_back({&*b.right, &*t.right});
      return;
    }
    case ExprIR::Kind::Exists: {
      const auto& x = from.as<ExprIR::Exists>();
      // As in lowering, the pattern is copied whole and only the where expression is queued.
      auto& t = to.variant.emplace<A::Exists>(x.pattern, std::nullopt, x.negated);
      if (x.where_expr) {
        t.where_expr.emplace(ast_placeholder());
        work.push_back({&**x.where_expr, &**t.where_expr});
      }
      return;
    }
  }
}

// A pair of nodes, one from each tree, to be compared by match_shallow.
struct MatchStep {
  const ExprIR* from;
  const ast::ExprAst* to;
};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether `from` and `to` agree as far as raise_shallow copies them: kind
// and the node's own fields (numbers bit for bit). Children are queued.
bool match_shallow(const ExprIR& from, const ast::ExprAst& to, std::vector<MatchStep>& work) {
  using A = ast::ExprAst;
  // The two kind enums are different types, so they are compared as ints. This relies on both
  // listing the eight kinds in the same order. Past this line, as<> on `to` reads the same kind as
  // `from`.
  if (static_cast<int>(from.kind()) != static_cast<int>(to.kind())) return false;
  switch (from.kind()) {
    case ExprIR::Kind::Number:
      return same_bits(from.as<ExprIR::Number>().value, to.as<A::Number>().value);
    case ExprIR::Kind::Bool:
      return from.as<ExprIR::Bool>().value == to.as<A::Bool>().value;
    case ExprIR::Kind::Var:
      return from.as<ExprIR::Var>().name == to.as<A::Var>().name;
    case ExprIR::Kind::Field: {
      const auto& f = from.as<ExprIR::Field>();
      const auto& t = to.as<A::Field>();
      if (f.field != t.field) return false;
      work.push_back({&*f.target, &*t.target});
      return true;
    }
    case ExprIR::Kind::Call: {
      const auto& c = from.as<ExprIR::Call>();
      const auto& t = to.as<A::Call>();
      // A different argument count fails here, before any element is indexed.
      if (c.name != t.name || c.args.size() != t.args.size()) return false;
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::string* name = c.args[i].name();
        const std::string* other = t.args[i].name();
        // Both arguments must be positional, or both named with equal names.
        if ((name == nullptr) != (other == nullptr) || (name != nullptr && *name != *other)) return false;
        const ExprIR& arg = c.args[i].expr();
        // Leaves are matched here rather than queued.
        if (!is_leaf(arg)) {
          work.push_back({&arg, &t.args[i].expr()});
        } else if (!match_shallow(arg, t.args[i].expr(), work)) {
          return false;
        }
      }
      return true;
    }
    case ExprIR::Kind::Unary: {
      const auto& u = from.as<ExprIR::Unary>();
      const auto& t = to.as<A::Unary>();
      if (u.op != t.op) return false;
      work.push_back({&*u.expr, &*t.expr});
      return true;
    }
    case ExprIR::Kind::Binary: {
      const auto& b = from.as<ExprIR::Binary>();
      const auto& t = to.as<A::Binary>();
      if (b.op != t.op) return false;
      work.push_back({&*b.left, &*t.left});
      work.push_back({&*b.right, &*t.right});
      return true;
    }
    case ExprIR::Kind::Exists: {
      const auto& x = from.as<ExprIR::Exists>();
      const auto& t = to.as<A::Exists>();
      // The pattern is compared whole with ==, as it is copied whole when raising.
      if (x.negated != t.negated || !(*x.pattern == *t.pattern)) return false;
      // One side having a where expression and the other not is a mismatch. Only when both have
      // one is the pair queued.
      if (x.where_expr.has_value() != t.where_expr.has_value()) return false;
      if (x.where_expr) work.push_back({&**x.where_expr, &**t.where_expr});
      return true;
    }
  }
  // Reached only for a kind value outside the eight cases, which matches nothing.
  return false;
}

}  // namespace

// The result starts as a placeholder and is filled in place, so `out` must not move while steps
// point into it. The loop ends when every queued slot has been converted. Its work list grows with
// the number of pending children, not with tree depth.
ExprIR ExprIR::from(const ast::ExprAst& tree) {
  ExprIR out = ir_placeholder();
  std::vector<LowerStep> work;
  lower_shallow(tree, out, work);
  while (!work.empty()) {
    LowerStep step = work.back();
    work.pop_back();
    lower_shallow(*step.from, *step.to, work);
  }
  return out;
}

// Builds the tree copy the same way, starting from a tree placeholder that raise_shallow
// overwrites.
ast::ExprAst ExprIR::to_ast() const {
  ast::ExprAst out = ast_placeholder();
  std::vector<RaiseStep> work;
  raise_shallow(*this, out, work);
  while (!work.empty()) {
    RaiseStep step = work.back();
    work.pop_back();
    raise_shallow(*step.from, *step.to, work);
  }
  return out;
}

// Walks both trees together and stops at the first node that differs. Nothing is built or
// allocated except the work list.
bool ExprIR::raises_to(const ast::ExprAst& tree) const {
  std::vector<MatchStep> work;
  if (!match_shallow(*this, tree, work)) return false;
  while (!work.empty()) {
    MatchStep step = work.back();
    work.pop_back();
    // Every queued pair must match. One failure is enough to return false, leaving the rest
    // unchecked.
    if (!match_shallow(*step.from, *step.to, work)) return false;
  }
  return true;
}

// The name is kept, and the expression is lowered with ExprIR::from's own work list.
CallArgIR CallArgIR::from(const ast::CallArg& tree) {
  if (const std::string* name = tree.name()) return Named{*name, ExprIR::from(tree.expr())};
  return Positional{ExprIR::from(tree.expr())};
}

// Raises the expression with to_ast() and keeps the kind and the name.
ast::CallArg CallArgIR::to_ast() const {
  if (const std::string* n = name()) return ast::CallArg::Named{*n, expr().to_ast()};
  return ast::CallArg::Positional{expr().to_ast()};
}

}  // namespace nivorel::expr
