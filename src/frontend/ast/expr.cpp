// Iterative copy, teardown and equality of expression trees.
//
// None of these functions recurses along the tree: each keeps its own stack
// of pending nodes, so a left-deep chain of a million operators is copied,
// compared and destroyed like a short one.
#include "frontend/ast/expr.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace nivorel::ast {
namespace {

// Moves every sub-expression of `e` that itself has sub-expressions out into
// `pending`, leaving `e` shallow. Leaf children stay: destroying them cannot
// recurse.
void detach_children(ExprAst& e, std::vector<std::unique_ptr<ExprAst>>& pending) {
  auto take_box = [&](Box<ExprAst>& b) {
    if (b && !b->is_leaf()) pending.push_back(b.release_owner());
  };
  auto take_value = [&](ExprAst& v) {
    if (!v.is_leaf()) pending.push_back(std::make_unique<ExprAst>(std::move(v)));
  };
  switch (e.kind()) {
    case ExprKind::Field:
      take_box(e.as<ExprAst::Field>().target);
      break;
    case ExprKind::Call:
      for (CallArg& a : e.as<ExprAst::Call>().args) take_value(a.expr());
      break;
    case ExprKind::Unary:
      take_box(e.as<ExprAst::Unary>().expr);
      break;
    case ExprKind::Binary: {
      auto& b = e.as<ExprAst::Binary>();
      take_box(b.left);
      take_box(b.right);
      break;
    }
    case ExprKind::Exists: {
      auto& x = e.as<ExprAst::Exists>();
      if (x.where_expr) take_box(*x.where_expr);
      break;
    }
    default:
      break;
  }
}

// Copies the node `src` into `dst` with placeholder children, and queues
// (source child, destination child) pairs for the caller's loop.
using CopyWork = std::vector<std::pair<const ExprAst*, ExprAst*>>;

void copy_shallow(const ExprAst& src, ExprAst& dst, CopyWork& work) {
  switch (src.kind()) {
    case ExprKind::Number:
    case ExprKind::Bool:
    case ExprKind::Var:
      dst.variant = src.variant;
      return;
    case ExprKind::Field: {
      const auto& s = src.as<ExprAst::Field>();
      dst.variant = ExprAst::Field{Box<ExprAst>(ExprAst()), s.field};
      work.emplace_back(s.target.get(), dst.as<ExprAst::Field>().target.get());
      return;
    }
    case ExprKind::Call: {
      const auto& s = src.as<ExprAst::Call>();
      std::vector<CallArg> args;
      args.reserve(s.args.size());
      for (const CallArg& a : s.args) {
        if (const auto* n = a.get_if<CallArg::Named>()) {
          args.emplace_back(CallArg::Named{n->name, ExprAst()});
        } else {
// g++ 12 follows the inlined move of this placeholder (a Number) through
// every alternative of ExprAst's variant and reports fields of the others
// as maybe uninitialized: a false positive inside the standard headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
          args.emplace_back(CallArg::Positional{ExprAst()});
#pragma GCC diagnostic pop
        }
      }
      dst.variant = ExprAst::Call{s.name, std::move(args)};
      auto& d = dst.as<ExprAst::Call>();
      for (std::size_t i = 0; i < s.args.size(); ++i) {
        work.emplace_back(&s.args[i].expr(), &d.args[i].expr());
      }
      return;
    }
    case ExprKind::Unary: {
      const auto& s = src.as<ExprAst::Unary>();
      dst.variant = ExprAst::Unary{s.op, Box<ExprAst>(ExprAst())};
      work.emplace_back(s.expr.get(), dst.as<ExprAst::Unary>().expr.get());
      return;
    }
    case ExprKind::Binary: {
      const auto& s = src.as<ExprAst::Binary>();
      dst.variant = ExprAst::Binary{s.op, Box<ExprAst>(ExprAst()), Box<ExprAst>(ExprAst())};
      auto& d = dst.as<ExprAst::Binary>();
      work.emplace_back(s.left.get(), d.left.get());
      work.emplace_back(s.right.get(), d.right.get());
      return;
    }
    case ExprKind::Exists: {
      const auto& s = src.as<ExprAst::Exists>();
      std::optional<Box<ExprAst>> w;
      if (s.where_expr) w.emplace(ExprAst());
      dst.variant = ExprAst::Exists{s.pattern, std::move(w), s.negated};
      auto& d = dst.as<ExprAst::Exists>();
      if (s.where_expr) work.emplace_back(s.where_expr->get(), d.where_expr->get());
      return;
    }
  }
}

// Compares the data of two nodes without their children, and queues child
// pairs to compare. A moved-from (empty) Box equals only another empty Box.
using CompareWork = std::vector<std::pair<const ExprAst*, const ExprAst*>>;

bool boxes_pushed(const Box<ExprAst>& a, const Box<ExprAst>& b, CompareWork& work) {
  if (!a || !b) return !a && !b;
  work.emplace_back(a.get(), b.get());
  return true;
}

bool equal_shallow(const ExprAst& a, const ExprAst& b, CompareWork& work) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ExprKind::Number:
    case ExprKind::Bool:
    case ExprKind::Var:
      return a.variant == b.variant;
    case ExprKind::Field: {
      const auto& x = a.as<ExprAst::Field>();
      const auto& y = b.as<ExprAst::Field>();
      return x.field == y.field && boxes_pushed(x.target, y.target, work);
    }
    case ExprKind::Call: {
      const auto& x = a.as<ExprAst::Call>();
      const auto& y = b.as<ExprAst::Call>();
      if (x.name != y.name || x.args.size() != y.args.size()) return false;
      for (std::size_t i = 0; i < x.args.size(); ++i) {
        const CallArg& p = x.args[i];
        const CallArg& q = y.args[i];
        if (p.kind() != q.kind()) return false;
        if (p.kind() == CallArgKind::Named && *p.name() != *q.name()) return false;
        work.emplace_back(&p.expr(), &q.expr());
      }
      return true;
    }
    case ExprKind::Unary: {
      const auto& x = a.as<ExprAst::Unary>();
      const auto& y = b.as<ExprAst::Unary>();
      return x.op == y.op && boxes_pushed(x.expr, y.expr, work);
    }
    case ExprKind::Binary: {
      const auto& x = a.as<ExprAst::Binary>();
      const auto& y = b.as<ExprAst::Binary>();
      return x.op == y.op && boxes_pushed(x.left, y.left, work) &&
             boxes_pushed(x.right, y.right, work);
    }
    case ExprKind::Exists: {
      const auto& x = a.as<ExprAst::Exists>();
      const auto& y = b.as<ExprAst::Exists>();
      if (x.pattern != y.pattern || x.negated != y.negated) return false;
      if (x.where_expr.has_value() != y.where_expr.has_value()) return false;
      return !x.where_expr || boxes_pushed(*x.where_expr, *y.where_expr, work);
    }
  }
  return false;
}

}  // namespace

bool ExprAst::is_leaf() const {
  switch (kind()) {
    case ExprKind::Number:
    case ExprKind::Bool:
    case ExprKind::Var:
      return true;
    case ExprKind::Call:
      return as<Call>().args.empty();
    case ExprKind::Exists:
      return !as<Exists>().where_expr.has_value();
    default:
      return false;
  }
}

ExprAst::ExprAst(const ExprAst& other) : variant(Number{0.0}) {
  CopyWork work;
  copy_shallow(other, *this, work);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    copy_shallow(*src, *dst, work);
  }
}

ExprAst& ExprAst::operator=(const ExprAst& other) {
  if (this != &other) *this = ExprAst(other);
  return *this;
}

ExprAst& ExprAst::operator=(ExprAst&& other) noexcept {
  if (this != &other) {
    ExprAst old(std::move(*this));
    variant = std::move(other.variant);
  }  // the old value is torn down iteratively with `old`
  return *this;
}

ExprAst::~ExprAst() {
  std::vector<std::unique_ptr<ExprAst>> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    std::unique_ptr<ExprAst> node = std::move(pending.back());
    pending.pop_back();
    detach_children(*node, pending);
  }  // each node dies shallow: its deep children were moved to `pending`
}

bool operator==(const ExprAst& a, const ExprAst& b) {
  CompareWork work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x == y) continue;
    if (!equal_shallow(*x, *y, work)) return false;
  }
  return true;
}

bool ExprAst::Field::operator==(const Field& o) const {
  return field == o.field && target == o.target;
}
bool ExprAst::Call::operator==(const Call& o) const { return name == o.name && args == o.args; }
bool ExprAst::Unary::operator==(const Unary& o) const { return op == o.op && expr == o.expr; }
bool ExprAst::Binary::operator==(const Binary& o) const {
  return op == o.op && left == o.left && right == o.right;
}
bool ExprAst::Exists::operator==(const Exists& o) const {
  return pattern == o.pattern && where_expr == o.where_expr && negated == o.negated;
}

const ExprAst* first_named(const std::vector<CallArg>& args, std::string_view name) {
  for (const CallArg& arg : args) {
    if (const auto* n = arg.get_if<CallArg::Named>(); n != nullptr && n->name == name) return &n->value;
  }
  return nullptr;
}

FieldParts field_parts(const ExprAst& e) {
  FieldParts parts;
  parts.field = e.get_if<ExprAst::Field>();
  if (parts.field != nullptr) parts.target = parts.field->target->get_if<ExprAst::Var>();
  return parts;
}

}  // namespace nivorel::ast
