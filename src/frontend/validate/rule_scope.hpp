// The names visible inside one rule.
#pragma once

#include <string_view>

#include "frontend/ast/rule.hpp"
#include "frontend/validate/common.hpp"

namespace nivorel::validate {

struct RuleScope {
  NameSet node_vars;  // node variables of the rule's patterns
  NameSet edge_vars;  // edge variables of the rule's patterns
  NameSet let_vars;   // names bound by the let actions checked so far

  // Every pattern contributes before any check runs, so an action may use a
  // variable bound by a later pattern.
  static RuleScope from_patterns(const std::vector<ast::PatternItem>& patterns);
};

// Checks one rule expression: variables in scope, bare field accesses,
// exists placement and the argument forms of the rule built-ins. Evaluates
// nothing. `allow_exists` is true only for a where clause.
CheckResult validate_rule_expr(const ast::ExprAst& expr, const RuleScope& scope, bool allow_exists,
                               const errors::ValidationContext& context,
                               std::optional<errors::SourceRange> span);

}  // namespace nivorel::validate
