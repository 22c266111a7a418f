// Helpers for the tree-builder tests: parsing source to find one pair, a
// hand-made parse tree for shapes the grammar never produces, and a compact
// s-expression form of expressions that keeps expected trees readable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "util/number_format.hpp"

namespace nivorel::testing {

using parser::Pair;
using parser::ParseTree;
using parser::Rule;

// A parsed source that keeps its text alive as long as its tree.
struct Parsed {
  std::unique_ptr<std::string> source;
  std::optional<ParseTree> tree;
  std::string syntax_error;  // rendered, when the parse failed

  bool ok() const { return tree.has_value(); }

  // The first pair of kind `rule` in source order (pre-order), if any.
  std::optional<Pair> find(Rule rule) const {
    std::vector<Pair> stack;
    for (Pair top : tree->top()) stack.push_back(top);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      Pair p = stack.back();
      stack.pop_back();
      if (p.rule() == rule) return p;
      std::vector<Pair> kids = p.children();
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return std::nullopt;
  }
};

inline Parsed parse_source(std::string source) {
  Parsed out;
  out.source = std::make_unique<std::string>(std::move(source));
  auto result = parser::MorvaneParser::parse(Rule::program, *out.source);
  if (result) {
    out.tree.emplace(std::move(*result));
  } else {
    out.syntax_error = result.error().rendered;
  }
  return out;
}

// The message of a Parse error ("<not a parse error>" otherwise).
inline std::string error_text(const errors::FrontendError& e) {
  if (const auto* p = e.get_if<errors::FrontendError::Parse>()) return p->text;
  return "<not a parse error>";
}

// Compact form: numbers in display form, variables bare, `(op l r)` for
// operators, `(. x f)` for fields, `(call "name" args...)` with `k=v` for
// named arguments, `(exists a:A-e:T->b:B [where] [negated])`.
inline void sexpr_into(std::string& out, const ast::ExprAst& e);

inline std::string sexpr(const ast::ExprAst& e) {
  std::string out;
  sexpr_into(out, e);
  return out;
}

inline void sexpr_into(std::string& out, const ast::ExprAst& e) {
  using ast::ExprAst;
  switch (e.kind()) {
    case ExprAst::Kind::Number:
      util::append_display(out, e.as<ExprAst::Number>().value);
      return;
    case ExprAst::Kind::Bool:
      out += e.as<ExprAst::Bool>().value ? "true" : "false";
      return;
    case ExprAst::Kind::Var:
      out += e.as<ExprAst::Var>().name;
      return;
    case ExprAst::Kind::Field:
      out += "(. ";
      sexpr_into(out, *e.as<ExprAst::Field>().target);
      out += " " + e.as<ExprAst::Field>().field + ")";
      return;
    case ExprAst::Kind::Call: {
      const auto& c = e.as<ExprAst::Call>();
      out += "(call \"" + c.name + "\"";
      for (const ast::CallArg& a : c.args) {
        out += " ";
        if (const std::string* n = a.name()) out += *n + "=";
        sexpr_into(out, a.expr());
      }
      out += ")";
      return;
    }
    case ExprAst::Kind::Unary: {
      const auto& u = e.as<ExprAst::Unary>();
      out += u.op == ast::UnaryOp::Neg ? "(neg " : "(not ";
      sexpr_into(out, *u.expr);
      out += ")";
      return;
    }
    case ExprAst::Kind::Binary: {
      static constexpr const char* kOps[] = {"+",  "-", "*",  "/", "==",  "!=",
                                             "<",  "<=", ">", ">=", "and", "or"};
      const auto& b = e.as<ExprAst::Binary>();
      out += "(";
      out += kOps[static_cast<int>(b.op)];
      out += " ";
      sexpr_into(out, *b.left);
      out += " ";
      sexpr_into(out, *b.right);
      out += ")";
      return;
    }
    case ExprAst::Kind::Exists: {
      const auto& x = e.as<ExprAst::Exists>();
      const auto& p = *x.pattern;
      out += "(exists " + p.src.var + ":" + p.src.label + "-" + p.edge.var + ":" + p.edge.ty +
             "->" + p.dst.var + ":" + p.dst.label;
      if (x.where_expr) {
        out += " ";
        sexpr_into(out, **x.where_expr);
      }
      if (x.negated) out += " negated";
      out += ")";
      return;
    }
  }
}

// A parse tree made by hand, for shapes the recognizer never produces. Leaves
// append their text to the input; a parent spans its children.
class FakeTree {
 public:
  std::uint32_t leaf(Rule rule, std::string_view text) {
    const auto start = static_cast<std::uint32_t>(input_.size());
    input_ += text;
    return add(rule, start, static_cast<std::uint32_t>(input_.size()), {});
  }
  std::uint32_t node(Rule rule, std::initializer_list<std::uint32_t> kids) {
    const auto here = static_cast<std::uint32_t>(input_.size());
    const std::uint32_t start = kids.size() ? nodes_[*kids.begin()].start : here;
    const std::uint32_t end = kids.size() ? nodes_[*(kids.end() - 1)].end : here;
    return add(rule, start, end, kids);
  }
  // Freezes the tree; the returned pair lives as long as this object.
  Pair finish(std::uint32_t root) {
    tree_.emplace(input_, nodes_, root);
    return Pair(&*tree_, root);
  }

 private:
  std::uint32_t add(Rule rule, std::uint32_t start, std::uint32_t end,
                    std::initializer_list<std::uint32_t> kids) {
    parser::PairNode n;
    n.rule = rule;
    n.start = start;
    n.end = end;
    std::uint32_t prev = parser::PairNode::kNone;
    for (std::uint32_t k : kids) {
      if (prev == parser::PairNode::kNone) {
        n.first_child = k;
      } else {
        nodes_[prev].next_sibling = k;
      }
      prev = k;
    }
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  std::string input_;
  std::vector<parser::PairNode> nodes_;
  std::optional<ParseTree> tree_;
};

}  // namespace nivorel::testing
