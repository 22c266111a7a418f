// Rules in the intermediate form: a field-by-field mirror of the syntax
// tree's rules and actions, with intermediate expressions in them. Patterns
// and the variance clause of a nudge are the syntax tree's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/rule.hpp"
#include "util/clonable.hpp"
#include "util/sum_type.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::rule {

enum class ActionIRKind : std::uint8_t {
  Let,
  SetExpectation,
  ForceAbsent,
  NonBayesianNudge,
  SoftUpdate,
  Delete,
  Suppress,
};

struct ActionIR : util::SumOps<ActionIR, ActionIRKind>, util::Clonable<ActionIR> {
  using Kind = ActionIRKind;

  struct Let {
    std::string name;
    expr::ExprIR expr;
    bool operator==(const Let&) const = default;
  };
  struct SetExpectation {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
    bool operator==(const SetExpectation&) const = default;
  };
  struct ForceAbsent {
    std::string edge_var;
    bool operator==(const ForceAbsent&) const = default;
  };
  struct NonBayesianNudge {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
    std::optional<ast::VarianceSpec> variance;
    bool operator==(const NonBayesianNudge&) const = default;
  };
  struct SoftUpdate {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
    std::optional<double> precision;
    std::optional<double> count;
    bool operator==(const SoftUpdate&) const = default;
  };
  struct Delete {
    std::string edge_var;
    std::optional<std::string> confidence;
    bool operator==(const Delete&) const = default;
  };
  struct Suppress {
    std::string edge_var;
    std::optional<double> weight;
    bool operator==(const Suppress&) const = default;
  };

  using Variant =
      std::variant<Let, SetExpectation, ForceAbsent, NonBayesianNudge, SoftUpdate, Delete, Suppress>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ActionIR(T&& alt) : variant(std::forward<T>(alt)) {}

  NIVOREL_IR_VALUE_MEMBERS(ActionIR);

  static ActionIR from(const ast::ActionStmt& tree);
  [[nodiscard]] ast::ActionStmt to_ast() const;
  // Whether to_ast() would give `tree`, found without building the copy.
  // The fields besides the expression are compared by value.
  [[nodiscard]] bool raises_to(const ast::ActionStmt& tree) const;

  // The expression of a Let, SetExpectation, NonBayesianNudge or SoftUpdate
  // action; nullptr for the others.
  [[nodiscard]] expr::ExprIR* expression();
  [[nodiscard]] const expr::ExprIR* expression() const;
};

struct RuleIR : util::Clonable<RuleIR> {
  std::string name;
  std::string on_model;
  std::vector<ast::PatternItem> patterns;
  std::optional<expr::ExprIR> where_expr;
  std::vector<ActionIR> actions;
  std::optional<std::string> mode;  // the mode word as written

  bool operator==(const RuleIR&) const;  // defined out of line

  static RuleIR from(const ast::RuleDef& tree);
  [[nodiscard]] ast::RuleDef to_ast() const;
  // Whether to_ast() would give `tree` (expressions matched bit for bit),
  // found without building the raised copy.
  [[nodiscard]] bool raises_to(const ast::RuleDef& tree) const;
};

}  // namespace nivorel::rule
