// Expressions in the intermediate form: the same eight kinds, fields and
// order as the syntax tree's expressions, with owned children that copy
// deeply. Patterns and operators are the syntax tree's own types.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "ir/expr/box.hpp"

namespace nivorel::expr {

struct CallArgIR;

struct ExprIR {
  struct Number {
    double value = 0.0;
  };
  struct Bool {
    bool value = false;
  };
  struct Var {
    std::string name;
  };
  struct Field {
    Box<ExprIR> target;
    std::string field;
  };
  struct Call {
    std::string name;
    std::vector<CallArgIR> args;
  };
  struct Unary {
    ast::UnaryOp op;
    Box<ExprIR> expr;
  };
  struct Binary {
    ast::BinaryOp op;
    Box<ExprIR> left;
    Box<ExprIR> right;
  };
  struct Exists {
    ast::PatternItem pattern;
    std::optional<Box<ExprIR>> where_expr;
    bool negated = false;
  };

  using Node = std::variant<Number, Bool, Var, Field, Call, Unary, Binary, Exists>;
  Node node;

  // Lowering from and raising back to the syntax tree: a structural copy
  // that resolves, tests and normalises nothing.
  static ExprIR from(const ast::ExprAst& tree);
  ast::ExprAst to_ast() const;

  // Deep copy (every text and child copied).
  ExprIR clone() const { return *this; }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }

  // A `Number` or a `Bool`, with the numeric value of a boolean being 1.0 or
  // 0.0; nothing for every other kind.
  std::optional<double> constant_value() const;

  static ExprIR number(double v) { return ExprIR{Number{v}}; }
  static ExprIR boolean(bool b) { return ExprIR{Bool{b}}; }
  static ExprIR var(std::string name) { return ExprIR{Var{std::move(name)}}; }
};

struct CallArgIR {
  struct Positional {
    ExprIR value;
  };
  struct Named {
    std::string name;
    ExprIR value;
  };

  std::variant<Positional, Named> arg;

  static CallArgIR from(const ast::CallArg& tree);
  ast::CallArg to_ast() const;
  CallArgIR clone() const { return *this; }

  // The argument's expression, whichever its form.
  const ExprIR& value() const;
  ExprIR& value();
  // The name of a named argument; nullptr for a positional one.
  const std::string* name() const;
};

}  // namespace nivorel::expr
