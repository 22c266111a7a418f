// Expressions in the intermediate form: the same eight kinds, fields and
// order as the syntax tree's expressions, with owned children that copy
// deeply. Patterns and operators are the syntax tree's own types.
//
// Copy, teardown, equality and folding of these trees recurse one level per
// node; lowering and raising (expr_lowering.cpp) use a work list. The tree
// builder bounds the depth of every expression where source text enters, and
// the frames stay small (policy: "Deep trees" in frontend/parser/limits.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/box.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/pattern.hpp"
#include "ir/expr/value_members.hpp"
#include "util/clonable.hpp"
#include "util/sum_type.hpp"

namespace nivorel::expr {

struct CallArgIR;
struct ExprIR;

enum class ExprIRKind : std::uint8_t { Number, Bool, Var, Field, Call, Unary, Binary, Exists };

struct ExprIR : util::SumOps<ExprIR, ExprIRKind>, util::Clonable<ExprIR> {
  using Kind = ExprIRKind;

  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Bool {
    bool value;
    bool operator==(const Bool&) const = default;
  };
  struct Var {
    std::string name;
    bool operator==(const Var&) const = default;
  };
  struct Field {
    ast::Box<ExprIR> target;
    std::string field;
    bool operator==(const Field&) const = default;
  };
  struct Call {
    std::string name;
    std::vector<CallArgIR> args;
    bool operator==(const Call&) const;
  };
  struct Unary {
    ast::UnaryOp op;
    ast::Box<ExprIR> expr;
    bool operator==(const Unary&) const = default;
  };
  struct Binary {
    ast::BinaryOp op;
    ast::Box<ExprIR> left;
    ast::Box<ExprIR> right;
    bool operator==(const Binary&) const = default;
  };
  // The pattern is boxed, as in the syntax tree, to keep every node small.
  struct Exists {
    ast::Box<ast::PatternItem> pattern;
    std::optional<ast::Box<ExprIR>> where_expr;
    bool negated;
    bool operator==(const Exists&) const = default;
  };

  using Variant = std::variant<Number, Bool, Var, Field, Call, Unary, Binary, Exists>;
  Variant variant;

  // Implicit from any alternative: `ExprIR e = ExprIR::Var{"a"};`
  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ExprIR(T&& alt) : variant(std::forward<T>(alt)) {}

  NIVOREL_IR_VALUE_MEMBERS(ExprIR);

  // Lowering from and raising back to the syntax tree: a structural copy
  // that resolves, tests and normalises nothing; numbers keep their bits.
  static ExprIR from(const ast::ExprAst& tree);
  [[nodiscard]] ast::ExprAst to_ast() const;
  // Whether to_ast() would give exactly `tree` (numbers bit for bit),
  // found without building the raised copy.
  [[nodiscard]] bool raises_to(const ast::ExprAst& tree) const;

  // A `Number` or a `Bool` as a number (a boolean is 1.0 or 0.0); nothing
  // for every other kind.
  [[nodiscard]] std::optional<double> constant_value() const;

  static ExprIR number(double v) { return Number{v}; }
  static ExprIR boolean(bool b) { return Bool{b}; }
  static ExprIR var(std::string name) { return Var{std::move(name)}; }
};

enum class CallArgIRKind : std::uint8_t { Positional, Named };

struct CallArgIR : util::SumOps<CallArgIR, CallArgIRKind>, util::Clonable<CallArgIR> {
  using Kind = CallArgIRKind;

  struct Positional {
    ExprIR value;
    bool operator==(const Positional&) const = default;
  };
  struct Named {
    std::string name;
    ExprIR value;
    bool operator==(const Named&) const = default;
  };

  using Variant = std::variant<Positional, Named>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  CallArgIR(T&& alt) : variant(std::forward<T>(alt)) {}

  NIVOREL_IR_VALUE_MEMBERS(CallArgIR);

  static CallArgIR from(const ast::CallArg& tree);
  [[nodiscard]] ast::CallArg to_ast() const;

  // The argument's expression, whichever the kind.
  [[nodiscard]] const ExprIR& expr() const {
    if (const auto* p = get_if<Positional>()) return p->value;
    return as<Named>().value;
  }
  [[nodiscard]] ExprIR& expr() {
    if (auto* p = get_if<Positional>()) return p->value;
    return as<Named>().value;
  }
  // The name of a named argument; nullptr for a positional one.
  [[nodiscard]] const std::string* name() const {
    const auto* n = get_if<Named>();
    return n ? &n->name : nullptr;
  }
};

}  // namespace nivorel::expr
