// Small helpers for building intermediate expressions by hand and showing
// them in a compact text that keeps every detail a test may check (signed
// zero, the kind of a constant, argument names).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/ast/debug_print.hpp"
#include "util/number_format.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::irtest {

using expr::CallArgIR;
using expr::ExprIR;

inline ExprIR num(double v) { return ExprIR::number(v); }
inline ExprIR boolean(bool b) { return ExprIR::boolean(b); }
inline ExprIR var(std::string n) { return ExprIR::var(std::move(n)); }
// Field access on any target expression, not only on a variable.
inline ExprIR field(ExprIR target, std::string f) { return ExprIR{ExprIR::Field{std::move(target), std::move(f)}}; }
inline ExprIR unary(ast::UnaryOp op, ExprIR e) { return ExprIR{ExprIR::Unary{op, std::move(e)}}; }
inline ExprIR neg(ExprIR e) { return unary(ast::UnaryOp::Neg, std::move(e)); }
inline ExprIR not_(ExprIR e) { return unary(ast::UnaryOp::Not, std::move(e)); }
// Both operands are moved in, so the caller's trees are consumed.
inline ExprIR bin(ast::BinaryOp op, ExprIR l, ExprIR r) {
  return ExprIR{ExprIR::Binary{op, std::move(l), std::move(r)}};
}
// Positional call argument; show() prints it with no name.
inline CallArgIR pos(ExprIR e) { return CallArgIR{CallArgIR::Positional{std::move(e)}}; }
// Named call argument; show() prints it as name=value.
inline CallArgIR named(std::string n, ExprIR e) { return CallArgIR{CallArgIR::Named{std::move(n), std::move(e)}}; }
inline ExprIR call(std::string name, std::vector<CallArgIR> args) {
  return ExprIR{ExprIR::Call{std::move(name), std::move(args)}};
}
// `E[v.attr]`
inline ExprIR expect(std::string v, std::string attr) { return call("E", {pos(field(var(std::move(v)), std::move(attr)))}); }

// Every pattern gets label L and edge type T, so patterns built here differ only in their three
// variable names.
inline ast::PatternItem pattern(std::string src, std::string edge, std::string dst) {
  ast::PatternItem p;
  p.src.var = std::move(src);
  p.src.label = "L";
  p.edge.var = std::move(edge);
  p.edge.ty = "T";
  p.dst.var = std::move(dst);
  p.dst.label = "L";
  return p;
}
// Exists over the fixed pattern a, e, b with no where clause.
inline ExprIR exists(bool negated) { return ExprIR{ExprIR::Exists{pattern("a", "e", "b"), std::nullopt, negated}}; }
inline ExprIR exists(ExprIR where, bool negated) {
  return ExprIR{ExprIR::Exists{pattern("a", "e", "b"), std::move(where), negated}};
}

// Numbers as "1.0", "-0.0"; booleans as true/false; operators by name.
inline std::string show(const ExprIR& e) {
  // fmt_debug keeps the point and sign, as 1.0 and -0.0, so a number never prints like a boolean.
  if (const auto* n = e.get_if<ExprIR::Number>()) return util::fmt_debug(n->value);
  if (const auto* b = e.get_if<ExprIR::Bool>()) return b->value ? "true" : "false";
  if (const auto* v = e.get_if<ExprIR::Var>()) return v->name;
  if (const auto* f = e.get_if<ExprIR::Field>()) return show(*f->target) + "." + f->field;
  if (const auto* c = e.get_if<ExprIR::Call>()) {
    std::string out = c->name + "(";
    for (std::size_t i = 0; i < c->args.size(); ++i) {
      if (i) out += ", ";
      // name() gives a pointer only for a named argument.
      if (const std::string* name = c->args[i].name()) out += *name + "=";
      out += show(c->args[i].expr());
    }
    return out + ")";
  }
  if (const auto* u = e.get_if<ExprIR::Unary>()) {
    // Negation prints as -(x) and Not as not (x), bracketed even around a leaf.
    return std::string(u->op == ast::UnaryOp::Neg ? "-" : "not ") + "(" + show(*u->expr) + ")";
  }
  if (const auto* b = e.get_if<ExprIR::Binary>()) {
    // Binary nodes print fully bracketed with the operator's name, as (x Add 1.0).
    return "(" + show(*b->left) + " " + std::string(ast::binary_op_name(b->op)) + " " + show(*b->right) + ")";
  }
  // Every other kind has been handled, so the rest is an exists; only the pattern's source
  // variable is printed, led by ! when negated.
  const auto& x = e.as<ExprIR::Exists>();
  std::string out = std::string(x.negated ? "!" : "") + "exists(" + x.pattern->src.var + ")";
  if (x.where_expr) out += " where " + show(**x.where_expr);
  return out;
}

}  // namespace nivorel::irtest
