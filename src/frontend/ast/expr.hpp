// Expression trees of where clauses, actions, metrics and prune predicates.
//
// Representation: ExprAst is a sum type (see util/sum_type.hpp): a struct with
// `variant`, a std::variant of the nested alternative structs Number, Bool,
// Var, Field, Call, Unary, Binary, Exists (in this order; Kind lists them in
// the same order). Sub-expressions are owned through Box<ExprAst>, which
// deep-copies. Call arguments hold their expressions by value.
//
// Deep trees: a chain `1 + 1 + ... + 1` builds a left-deep tree as deep as
// the chain is long. ExprAst's destructor, copy, assignment and equality, and
// the printed form (debug_print.hpp), walk the tree with an explicit stack,
// so any depth is safe for them. Which other walks recurse, and why that is
// safe: see "Deep trees" in frontend/parser/limits.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/box.hpp"
#include "frontend/ast/pattern.hpp"
#include "util/sum_type.hpp"

namespace nivorel::ast {

enum class UnaryOp : std::uint8_t {
  Neg,  // -
  Not,  // not
};

enum class BinaryOp : std::uint8_t {
  Add,  // +
  Sub,  // -
  Mul,  // *
  Div,  // /
  Eq,   // ==
  Ne,   // !=
  Lt,   // <
  Le,   // <=
  Gt,   // >
  Ge,   // >=
  And,  // and
  Or,   // or
};

struct CallArg;
struct ExprAst;

enum class ExprKind : std::uint8_t { Number, Bool, Var, Field, Call, Unary, Binary, Exists };

struct ExprAst : util::SumOps<ExprAst, ExprKind> {
  using Kind = ExprKind;

  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Bool {
    bool value;
    bool operator==(const Bool&) const = default;
  };
  struct Var {
    std::string name;  // an identifier
    bool operator==(const Var&) const = default;
  };
  // Postfix `.field`.
  struct Field {
    Box<ExprAst> target;
    std::string field;
    bool operator==(const Field&) const;
  };
  // `name` is empty when the callee was not a plain identifier.
  struct Call {
    std::string name;
    std::vector<CallArg> args;
    bool operator==(const Call&) const;
  };
  struct Unary {
    UnaryOp op;
    Box<ExprAst> expr;
    bool operator==(const Unary&) const;
  };
  struct Binary {
    BinaryOp op;
    Box<ExprAst> left;
    Box<ExprAst> right;
    bool operator==(const Binary&) const;
  };
  // `not exists` is carried as Unary Not over an Exists whose `negated` is false.
  // The pattern is boxed: held inline it would make every expression node,
  // and every call argument, several times larger.
  struct Exists {
    Box<PatternItem> pattern;
    std::optional<Box<ExprAst>> where_expr;
    bool negated;
    bool operator==(const Exists&) const;
  };

  using Variant = std::variant<Number, Bool, Var, Field, Call, Unary, Binary, Exists>;
  Variant variant;

  // Number(0.0), the value the builder substitutes for a failed sub-expression.
  ExprAst() : variant(Number{0.0}) {}
  // Implicit from any alternative: `ExprAst e = ExprAst::Var{"a"};`
  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ExprAst(T&& alt) : variant(std::forward<T>(alt)) {}

  ExprAst(const ExprAst& other);            // iterative deep copy
  ExprAst(ExprAst&& other) noexcept = default;
  ExprAst& operator=(const ExprAst& other);
  ExprAst& operator=(ExprAst&& other) noexcept;
  ~ExprAst();                               // iterative teardown

  // Iterative structural equality.
  friend bool operator==(const ExprAst& a, const ExprAst& b);

  // Shorthands for builders and tests.
  static ExprAst number(double v) { return Number{v}; }
  static ExprAst boolean(bool v) { return Bool{v}; }
  static ExprAst var(std::string name) { return Var{std::move(name)}; }
  static ExprAst field(ExprAst target, std::string name) {
    return Field{Box<ExprAst>(std::move(target)), std::move(name)};
  }
  // Note: a braced list `call("f", {CallArg::positional(e)})` copies its
  // elements (initializer lists are const); move a built vector to avoid that.
  static ExprAst call(std::string name, std::vector<CallArg> args);
  static ExprAst unary(UnaryOp op, ExprAst e) { return Unary{op, Box<ExprAst>(std::move(e))}; }
  static ExprAst binary(BinaryOp op, ExprAst l, ExprAst r) {
    return Binary{op, Box<ExprAst>(std::move(l)), Box<ExprAst>(std::move(r))};
  }
  static ExprAst exists(PatternItem pattern, std::optional<ExprAst> where_expr, bool negated);

  // True when the expression has no sub-expression (Number, Bool, Var, a Call
  // without arguments, an Exists without where expression).
  [[nodiscard]] bool is_leaf() const;
};

enum class CallArgKind : std::uint8_t { Positional, Named };

// One argument of a call, in source order.
struct CallArg : util::SumOps<CallArg, CallArgKind> {
  using Kind = CallArgKind;

  struct Positional {
    ExprAst value;
    bool operator==(const Positional&) const = default;
  };
  struct Named {
    std::string name;
    ExprAst value;
    bool operator==(const Named&) const = default;
  };

  using Variant = std::variant<Positional, Named>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  CallArg(T&& alt) : variant(std::forward<T>(alt)) {}

  static CallArg positional(ExprAst e) { return Positional{std::move(e)}; }
  static CallArg named(std::string name, ExprAst e) { return Named{std::move(name), std::move(e)}; }

  // The argument's expression, whichever the kind.
  [[nodiscard]] const ExprAst& expr() const {
    if (const auto* p = get_if<Positional>()) return p->value;
    return as<Named>().value;
  }
  [[nodiscard]] ExprAst& expr() {
    if (auto* p = get_if<Positional>()) return p->value;
    return as<Named>().value;
  }
  // The name of a named argument; nullptr for a positional one.
  [[nodiscard]] const std::string* name() const {
    const auto* n = get_if<Named>();
    return n ? &n->name : nullptr;
  }

  bool operator==(const CallArg&) const = default;
};

// The value of the first named argument called `name`, or nullptr.
[[nodiscard]] const ExprAst* first_named(const std::vector<CallArg>& args, std::string_view name);

// The parts of an argument written `Var.attr`.
struct FieldParts {
  const ExprAst::Field* field = nullptr;  // null: not a field access
  const ExprAst::Var* target = nullptr;   // null: the target is not a variable
};
[[nodiscard]] FieldParts field_parts(const ExprAst& e);

inline ExprAst ExprAst::call(std::string name, std::vector<CallArg> args) {
  return Call{std::move(name), std::move(args)};
}

inline ExprAst ExprAst::exists(PatternItem pattern, std::optional<ExprAst> where_expr,
                               bool negated) {
  std::optional<Box<ExprAst>> w;
  if (where_expr) w.emplace(std::move(*where_expr));
  return Exists{std::move(pattern), std::move(w), negated};
}

}  // namespace nivorel::ast
