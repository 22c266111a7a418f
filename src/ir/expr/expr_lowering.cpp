// Lowering expressions from the syntax tree and raising them back: the same
// structural copy in the two directions. Numbers are copied bit for bit and
// nothing is resolved or tested.
//
// Both directions walk with an explicit work list: each step converts one
// node, gives its children placeholders, and queues (source child, target
// placeholder) pairs, so the depth of a tree never reaches the call stack.
#include <vector>

#include "ir/expr/expr_ir.hpp"

namespace nivorel::expr {
namespace {

// A leaf that a child slot holds until the walk fills it in.
const ExprIR& ir_placeholder() {
  static const ExprIR placeholder = ExprIR::number(0.0);
  return placeholder;
}
const ast::ExprAst& ast_placeholder() {
  static const ast::ExprAst placeholder = ast::ExprAst::number(0.0);
  return placeholder;
}

struct LowerStep {
  const ast::ExprAst* from;
  ExprIR* to;
};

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
      auto& t = to.variant.emplace<ExprIR::Field>(ir_placeholder(), f.field);
      work.push_back({&*f.target, &*t.target});
      return;
    }
    case A::Kind::Call: {
      const auto& c = from.as<A::Call>();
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
      for (std::size_t i = 0; i < c.args.size(); ++i) work.push_back({&c.args[i].expr(), &t.args[i].expr()});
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
      work.push_back({&*b.right, &*t.right});
      return;
    }
    case A::Kind::Exists: {
      const auto& x = from.as<A::Exists>();
      auto& t = to.variant.emplace<ExprIR::Exists>(x.pattern, std::nullopt, x.negated);
      if (x.where_expr) {
        t.where_expr.emplace(ir_placeholder());
        work.push_back({&**x.where_expr, &**t.where_expr});
      }
      return;
    }
  }
}

struct RaiseStep {
  const ExprIR* from;
  ast::ExprAst* to;
};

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
      auto& t = to.variant.emplace<A::Call>(c.name, std::vector<ast::CallArg>{});
      t.args.reserve(c.args.size());
      for (const CallArgIR& a : c.args) {
        if (const std::string* name = a.name()) {
          t.args.push_back(ast::CallArg::Named{*name, ast_placeholder()});
        } else {
          t.args.push_back(ast::CallArg::Positional{ast_placeholder()});
        }
      }
      for (std::size_t i = 0; i < c.args.size(); ++i) work.push_back({&c.args[i].expr(), &t.args[i].expr()});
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
      auto& t = to.variant.emplace<A::Exists>(x.pattern, std::nullopt, x.negated);
      if (x.where_expr) {
        t.where_expr.emplace(ast_placeholder());
        work.push_back({&**x.where_expr, &**t.where_expr});
      }
      return;
    }
  }
}

}  // namespace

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

CallArgIR CallArgIR::from(const ast::CallArg& tree) {
  if (const std::string* name = tree.name()) return Named{*name, ExprIR::from(tree.expr())};
  return Positional{ExprIR::from(tree.expr())};
}

ast::CallArg CallArgIR::to_ast() const {
  if (const std::string* n = name()) return ast::CallArg::Named{*n, expr().to_ast()};
  return ast::CallArg::Positional{expr().to_ast()};
}

}  // namespace nivorel::expr
