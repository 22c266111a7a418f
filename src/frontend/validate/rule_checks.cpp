// Rule checks: the mode, the where clause and each action, in that order,
// against the rule's scope.
#include <string>

#include "frontend/errors/action_word.hpp"
#include "frontend/validate/messages.hpp"
#include "frontend/validate/rule_scope.hpp"
#include "frontend/validate/stage_checks.hpp"

namespace nivorel::validate {

namespace {

CheckResult check_action(const ast::ActionStmt& action, RuleScope& scope, const errors::ValidationContext& context,
                         std::optional<errors::SourceRange> span) {
  auto fail = [&](std::string message) -> CheckResult {
    return util::fail(validation_error(std::move(message), context, span));
  };
  // A node action requires a pattern node variable, and a let name does not qualify. It then
  // checks its expression with exists refused. An edge action only requires a pattern edge
  // variable. Every failure carries this action's context and span.
  auto check_node_action = [&](const std::string& node_var, const ast::ExprAst& expr) -> CheckResult {
    if (!contains(scope.node_vars, node_var)) return fail(util::format(msg::kUnknownNodeVar, node_var));
    return validate_rule_expr(expr, scope, false, context, span);
  };
  auto check_edge_action = [&](const std::string& edge_var) -> CheckResult {
    if (!contains(scope.edge_vars, edge_var)) return fail(util::format(msg::kUnknownEdgeVar, edge_var));
    return {};
  };

  switch (action.kind()) {
    case ast::ActionStmt::Kind::Let: {
      const auto& let = action.as<ast::ActionStmt::Let>();
      // The expression is checked before the name is bound, so a let cannot read its own name.
      if (CheckResult r = validate_rule_expr(let.expr, scope, false, context, span); !r) return r;
      // A name already used by an earlier let or by any pattern variable is refused. Otherwise the
      // name joins the shared scope and is visible to the actions checked after it.
      if (contains(scope.let_vars, let.name) || contains(scope.node_vars, let.name) ||
          contains(scope.edge_vars, let.name)) {
        return fail(util::format(msg::kLetShadows, let.name));
      }
      scope.let_vars.insert(let.name);
      return {};
    }
    case ast::ActionStmt::Kind::SetExpectation: {
      const auto& a = action.as<ast::ActionStmt::SetExpectation>();
      return check_node_action(a.node_var, a.expr);
    }
    case ast::ActionStmt::Kind::NonBayesianNudge: {
      const auto& a = action.as<ast::ActionStmt::NonBayesianNudge>();
      return check_node_action(a.node_var, a.expr);
    }
    case ast::ActionStmt::Kind::SoftUpdate: {
      const auto& a = action.as<ast::ActionStmt::SoftUpdate>();
      return check_node_action(a.node_var, a.expr);
    }
    case ast::ActionStmt::Kind::ForceAbsent:
      return check_edge_action(action.as<ast::ActionStmt::ForceAbsent>().edge_var);
    case ast::ActionStmt::Kind::Delete:
      return check_edge_action(action.as<ast::ActionStmt::Delete>().edge_var);
    case ast::ActionStmt::Kind::Suppress:
      return check_edge_action(action.as<ast::ActionStmt::Suppress>().edge_var);
  }
  return {};
}

}  // namespace

CheckResult check_rule(const ast::RuleDef& rule, const RuleSourceEntry* entry) {
  const errors::ValidationContext where_context = errors::ValidationContext::RuleWhere{rule.name};

  // The mode failure carries no span even when the source was mapped.
  if (rule.mode && *rule.mode != "for_each" && *rule.mode != "fixpoint") {
    return util::fail(validation_error(util::format(msg::kRuleUnknownMode, rule.name, *rule.mode), where_context,
                                       std::nullopt));
  }

  RuleScope scope = RuleScope::from_patterns(rule.patterns);
  if (rule.where_expr) {
    const std::optional<errors::SourceRange> span = entry ? entry->where_span : std::nullopt;
    // Only the where clause is checked with exists allowed. It runs before any action, so it sees
    // no let names.
    if (CheckResult r = validate_rule_expr(*rule.where_expr, scope, true, where_context, span); !r) return r;
  }

  for (std::size_t i = 0; i < rule.actions.size(); ++i) {
    const ast::ActionStmt& action = rule.actions[i];
    const errors::ValidationContext context =
        errors::ValidationContext::RuleAction{rule.name, errors::action_word(action.kind())};
    std::optional<errors::SourceRange> span;
    // Each action takes the span at its index in the entry's action_spans. With no entry, or when
    // entry_at finds no span, the failure carries none. The first failing action stops the rule's
    // checks.
    if (const errors::SourceRange* s = entry_at(entry ? &entry->action_spans : nullptr, i)) span = *s;
    if (CheckResult r = check_action(action, scope, context, span); !r) return r;
  }
  return {};
}

}  // namespace nivorel::validate
