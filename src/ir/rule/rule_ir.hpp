// Rules in the intermediate form: a field-by-field mirror of the syntax
// tree's rules and actions, with intermediate expressions in them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast/rule.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::rule {

struct ActionIR {
  struct Let {
    std::string name;
    expr::ExprIR expr;
  };
  struct SetExpectation {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
  };
  struct ForceAbsent {
    std::string edge_var;
  };
  struct NonBayesianNudge {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
    std::optional<ast::VarianceSpec> variance;
  };
  struct SoftUpdate {
    std::string node_var;
    std::string attr;
    expr::ExprIR expr;
    std::optional<double> precision;
    std::optional<double> count;
  };
  struct Delete {
    std::string edge_var;
    std::optional<std::string> confidence;
  };
  struct Suppress {
    std::string edge_var;
    std::optional<double> weight;
  };

  using Kind = std::variant<Let, SetExpectation, ForceAbsent, NonBayesianNudge, SoftUpdate, Delete, Suppress>;
  Kind action;

  static ActionIR from(const ast::ActionStmt& tree);
  ast::ActionStmt to_ast() const;
  ActionIR clone() const { return *this; }

  // The expression of a Let, SetExpectation, NonBayesianNudge or SoftUpdate
  // action; nullptr for the others.
  expr::ExprIR* expression();
  const expr::ExprIR* expression() const;
};

struct RuleIR {
  std::string name;
  std::string on_model;
  std::vector<ast::PatternItem> patterns;
  std::optional<expr::ExprIR> where_expr;
  std::vector<ActionIR> actions;
  std::optional<std::string> mode;

  static RuleIR from(const ast::RuleDef& tree);
  ast::RuleDef to_ast() const;
  RuleIR clone() const { return *this; }
};

}  // namespace nivorel::rule
