// Rule builder: one rule declaration into a RuleDef. The clauses of a body
// merge into one rule: patterns and actions accumulate in source order, the
// where expression and the mode are single values. A sugar rule adds its
// pattern, where part and actions; a for-sugar rule adds the pattern that
// ranges over the nodes of one label.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/ast/rule.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "frontend/parser/rule_builder_internal.hpp"
#include "frontend/parser/rule_expr_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

using errors::FrontendError;
using Status = util::Result<void, FrontendError>;

// The expression of a clause: an ordinary failure gives 0.0.
Status take_expr(Pair pair, std::optional<ast::ExprAst>& slot) {
  // A failure that build_expr_or_zero does not turn into 0.0 is passed on. On success, slot is
  // overwritten, so when one clause holds several expr children, the last one stays.
  NIVOREL_ASSIGN_OR_RETURN(slot, build_expr_or_zero(pair));
  return {};
}

// Holds a reference to the RuleDef being built, so the rule must outlive the builder. Each clause
// method adds to that rule in place, and whatever a clause appended before it failed stays in it.
class RuleBuilder {
 public:
  explicit RuleBuilder(ast::RuleDef& rule) : rule_(rule) {}

  // Dispatches on the clause's rule; a child of any other rule is skipped without error.
  Status clause(Pair pair) {
    switch (pair.rule()) {
      case Rule::pattern_clause:
        return pattern_clause(pair);
      case Rule::where_clause:
        return where_clause(pair);
      case Rule::action_clause:
        return action_clause(pair);
      case Rule::sugar_rule:
        return sugar_rule(pair);
      case Rule::for_sugar:
        return for_sugar(pair);
      case Rule::mode_clause:
        return mode_clause(pair);
      default:
        return {};
    }
  }

 private:
  Status append_pattern(Pair pair) {
    NIVOREL_ASSIGN_OR_RETURN(ast::PatternItem item, build_pattern_item(pair));
    rule_.patterns.push_back(std::move(item));
    return {};
  }

  // Pattern items are appended in order. The first item that fails to build ends the clause, and
  // children of other rules inside the list are skipped.
  Status pattern_clause(Pair pair) {
    for (const Pair child : pair.inner()) {
      if (child.rule() != Rule::pattern_list) continue;
      for (const Pair item : child.inner()) {
        if (item.rule() != Rule::pattern_item) continue;
        if (Status s = append_pattern(item); !s) return s;
      }
      return {};  // only the first list counts
    }
    return {};
  }

  // Actions from each action_block are appended as they are met, even before the expression is
  // seen. The expression is required, and when the clause holds several expr children, the last
  // one is kept.
  Status where_clause(Pair pair) {
    std::optional<ast::ExprAst> expr;
    for (const Pair child : pair.inner()) {
      if (child.rule() == Rule::action_block) {
        if (Status s = collect_actions_from_block(child, rule_.actions); !s) return s;
      } else if (child.rule() == Rule::expr) {
        if (Status s = take_expr(child, expr); !s) return s;
      }
    }
    if (!expr) return util::fail(build_error(util::format(msg::kMissingWhereExpr)));
    // A later where clause replaces the expression of an earlier one.
    rule_.where_expr = std::move(*expr);
    return {};
  }

  // A clause may hold several blocks; their actions are appended in source order.
  Status action_clause(Pair pair) {
    for (const Pair child : pair.inner()) {
      if (child.rule() != Rule::action_block) continue;
      if (Status s = collect_actions_from_block(child, rule_.actions); !s) return s;
    }
    return {};
  }

  // The first child is taken as the pattern whatever its rule, and build_pattern_item reads its
  // children by position. Of the later children, only the last action_block is used. A sugar where
  // part fails when an earlier clause already set the where expression, whereas a where clause
  // that comes after the sugar replaces it.
  Status sugar_rule(Pair pair) {
    auto it = pair.inner().begin();
    const auto end = pair.inner().end();
    if (it == end) return util::fail(build_error(util::format(msg::kMissingSugarPattern)));
    if (Status s = append_pattern(*it); !s) return s;
    std::optional<Pair> block;
    std::optional<ast::ExprAst> where;
    for (++it; it != end; ++it) {
      const Pair child = *it;
      if (child.rule() == Rule::action_block) {
        block = child;
      } else if (child.rule() == Rule::expr) {
        if (Status s = take_expr(child, where); !s) return s;
      }
    }
    if (where) {
      if (rule_.where_expr) return util::fail(build_error(util::format(msg::kMultipleWhereSugar)));
      rule_.where_expr = std::move(*where);
    }
    if (!block) return util::fail(build_error(util::format(msg::kMissingSugarActions)));
    return collect_actions_from_block(*block, rule_.actions);
  }

  // Identifiers fill the variable first and then the label; a label child fills the label only
  // when no identifier already has. Two idents give variable and label, one ident plus a label
  // child gives the same, and any further ident is ignored.
  Status for_sugar(Pair pair) {
    std::optional<std::string_view> var;
    std::optional<std::string_view> label;
    std::optional<Pair> block;
    std::optional<ast::ExprAst> where;
    for (const Pair child : pair.inner()) {
      switch (child.rule()) {
        case Rule::ident:
          if (!var) {
            var = child.text();
          } else if (!label) {
            label = child.text();
          }
          break;
        case Rule::label:
          if (!label) label = child.text();
          break;
        case Rule::action_block:
          block = child;
          break;
        case Rule::expr:
          if (Status s = take_expr(child, where); !s) return s;
          break;
        default:
          break;
      }
    }
    if (!var) return util::fail(build_error(util::format(msg::kMissingForVar)));
    if (!label) return util::fail(build_error(util::format(msg::kMissingForLabel)));
    // As in sugar_rule, a where part is refused once the rule already has a where expression.
    if (where) {
      if (rule_.where_expr) return util::fail(build_error(util::format(msg::kMultipleWhereRule)));
      rule_.where_expr = std::move(*where);
    }
    if (!block) return util::fail(build_error(util::format(msg::kMissingForActions)));
    // The actions are appended before the pattern; when an action fails, no pattern is added.
    if (Status s = collect_actions_from_block(*block, rule_.actions); !s) return s;
    // Both ends name the same variable and label, as two separate copies.
    rule_.patterns.push_back(ast::PatternItem{
        ast::NodePattern{std::string(*var), std::string(*label)},
        ast::EdgePattern{ast::kForDummyVar, ast::kForNodeType},
        ast::NodePattern{std::string(*var), std::string(*label)}});
    return {};
  }

  // The last child, whatever its rule, gives the mode text, and a later mode clause replaces an
  // earlier one.
  Status mode_clause(Pair pair) {
    std::optional<Pair> last;
    for (const Pair child : pair.inner()) last = child;
    if (!last) return util::fail(build_error(util::format(msg::kMissingModeValue)));
    rule_.mode = std::string(last->text());
    return {};
  }

  ast::RuleDef& rule_;
};

}  // namespace

// Only the listed statement kinds are built; any other child of the block is skipped. The first
// statement that fails ends the walk with its error, and the statements before it stay in actions.
Status collect_actions_from_block(Pair pair, std::vector<ast::ActionStmt>& actions) {
  for (const Pair child : pair.inner()) {
    switch (child.rule()) {
      case Rule::action_stmt:
      case Rule::let_stmt:
      case Rule::nbnudge_stmt:
      case Rule::soft_update_stmt:
      case Rule::delete_stmt:
      case Rule::suppress_stmt: {
        NIVOREL_ASSIGN_OR_RETURN(ast::ActionStmt action, build_action_stmt(child));
        actions.push_back(std::move(action));
        break;
      }
      default:
        break;
    }
  }
  return {};
}

// The first ident child names the rule and the second names the model; any further ident is
// ignored. The clauses of every rule_body run in order through one builder, so they all merge into
// the same RuleDef, and the first clause that fails fails the whole build.
BuildResult<ast::RuleDef> build_rule(Pair pair) {
  ast::RuleDef rule;
  RuleBuilder builder(rule);
  for (const Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (rule.name.empty()) {
        rule.name = std::string(child.text());
      } else if (rule.on_model.empty()) {
        rule.on_model = std::string(child.text());
      }
    } else if (child.rule() == Rule::rule_body) {
      for (const Pair clause : child.inner()) {
        NIVOREL_TRY(builder.clause(clause));
      }
    }
  }
  return rule;
}

}  // namespace nivorel::parser
