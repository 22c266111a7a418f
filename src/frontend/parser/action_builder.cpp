// Action builder: one action statement of a rule into an ActionStmt.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frontend/ast/rule.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "frontend/parser/rule_builder_internal.hpp"
#include "frontend/parser/rule_expr_messages.hpp"
#include "frontend/parser/text_routines.hpp"
#include "util/debug_string.hpp"
#include "util/utf8.hpp"

namespace nivorel::parser {
namespace {

using ast::ActionStmt;
using errors::FrontendError;

// The text with every Unicode White_Space character removed; every other
// byte is kept as it is.
std::string without_white_space(std::string_view text) {
  // Decodes the text one UTF-8 character at a time and advances by each character's decoded
  // length. A sequence that does not decode is copied through unchanged, so only valid white-space
  // code points are dropped. Example: "count =\n 3" becomes "count=3".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const util::Utf8Char ch = util::decode_utf8(text, i);
    if (!(ch.valid && util::is_unicode_whitespace(ch.cp))) out.append(text.substr(i, ch.len));
    i += ch.len;
  }
  return out;
}

// The expression of a statement: an ordinary failure gives 0.0.
util::Result<void, FrontendError> take_expr(Pair pair, std::optional<ast::ExprAst>& slot) {
  // Only an error returned by build_expr_or_zero leaves through the macro. On success the slot is
  // overwritten, so if a statement has two expr children the last one wins.
  NIVOREL_ASSIGN_OR_RETURN(slot, build_expr_or_zero(pair));
  return {};
}

// The node variable and attribute of a `node_attr` pair.
util::Result<void, FrontendError> take_node_attr(Pair pair, util::Message<0> no_var,
                                                 util::Message<0> no_attr, std::string& node_var,
                                                 std::string& attr) {
  // The first two inner pairs are read as variable and then attribute, and any further children
  // are ignored. A missing first pair gives `no_var` and a missing second gives `no_attr`. Both
  // outputs are written only after both pairs are found, so on failure `node_var` and `attr` keep
  // their previous values.
  auto it = pair.inner().begin();
  if (it == pair.inner().end()) return util::fail(build_error(util::format(no_var)));
  std::string var((*it).text());
  if (++it == pair.inner().end()) return util::fail(build_error(util::format(no_attr)));
  node_var = std::move(var);
  attr = std::string((*it).text());
  return {};
}

// The first ident child is the bound name and later idents are ignored. The expression comes from
// the expr child, and the last one wins if there are several.
BuildResult<ActionStmt> build_let(Pair stmt) {
  std::optional<std::string> name;
  std::optional<ast::ExprAst> expr;
  for (const Pair child : stmt.inner()) {
    if (child.rule() == Rule::ident) {
      if (!name) name = std::string(child.text());
    } else if (child.rule() == Rule::expr) {
      NIVOREL_TRY(take_expr(child, expr));
    }
  }
  // The name is checked before the expression, so a statement missing both reports the missing
  // name.
  if (!name) return util::fail(build_error(util::format(msg::kMissingLetName)));
  if (!expr) return util::fail(build_error(util::format(msg::kMissingLetExpr)));
  return ActionStmt::Let{std::move(*name), std::move(*expr)};
}

// The factor of an `increase_clause` or `decrease_clause`, absent when none
// was written.
util::Result<std::optional<double>, FrontendError> variance_factor(Pair clause) {
  // Only the first number child is used. A number that read_float rejects becomes a build error
  // carrying read_float's own message. A clause with no number gives an empty optional, which is
  // still a success.
  for (const Pair child : clause.inner()) {
    if (child.rule() != Rule::number) continue;
    auto value = read_float(child.text());
    if (!value) return util::fail(build_error(value.error()));
    return std::optional<double>(*value);
  }
  return std::optional<double>();
}

util::Result<void, FrontendError> take_variance(Pair clause,
                                                std::optional<ast::VarianceSpec>& variance) {
  // The first child is skipped whatever its rule. If nothing follows it, the error is
  // kMissingVarianceKind.
  auto it = clause.inner().begin();
  // The first child is the `variance` keyword; the kind follows it.
  if (it != clause.inner().end()) ++it;
  if (it == clause.inner().end()) return util::fail(build_error(util::format(msg::kMissingVarianceKind)));
  const Pair kind = *it;
  // A kind child of any other rule leaves `variance` as it was and still succeeds.
  switch (kind.rule()) {
    case Rule::kw_preserve_tok:
      variance = ast::VarianceSpec::Preserve{};
      break;
    case Rule::increase_clause: {
      NIVOREL_ASSIGN_OR_RETURN(auto factor, variance_factor(kind));
      variance = ast::VarianceSpec::Increase{factor};
      break;
    }
    case Rule::decrease_clause: {
      NIVOREL_ASSIGN_OR_RETURN(auto factor, variance_factor(kind));
      variance = ast::VarianceSpec::Decrease{factor};
      break;
    }
    default:
      break;
  }
  return {};
}

// The target, expression and variance may come in any child order. `have_target` records that a
// node_attr was seen, apart from the strings themselves. A repeated node_attr or variance_clause
// overwrites the earlier one.
BuildResult<ActionStmt> build_nudge(Pair stmt) {
  std::string node_var;
  std::string attr;
  bool have_target = false;
  std::optional<ast::ExprAst> expr;
  std::optional<ast::VarianceSpec> variance;
  for (const Pair child : stmt.inner()) {
    switch (child.rule()) {
      case Rule::node_attr: {
        NIVOREL_TRY(take_node_attr(child, msg::kMissingNudgeNodeVar, msg::kMissingNudgeAttr, node_var,
                                attr));
        have_target = true;
        break;
      }
      case Rule::expr:
        NIVOREL_TRY(take_expr(child, expr));
        break;
      case Rule::variance_clause:
        NIVOREL_TRY(take_variance(child, variance));
        break;
      default:
        break;
    }
  }
  // The target is checked before the expression. The variance is optional and is passed on empty
  // when no clause set it.
  if (!have_target) return util::fail(build_error(util::format(msg::kMissingNudgeNodeAttr)));
  if (!expr) return util::fail(build_error(util::format(msg::kMissingNudgeExpr)));
  return ActionStmt::NonBayesianNudge{std::move(node_var), std::move(attr), std::move(*expr),
                                      std::move(variance)};
}

// One soft-update argument, read from its text with all white space removed,
// so that "precision" and "= 2" may stand on different lines.
util::Result<void, FrontendError> take_soft_arg(Pair arg, ActionStmt::SoftUpdate& update) {
  // Matching is done on the compacted text, so "precision =\n 2" becomes "precision=2" and
  // read_float receives "2". Read failures embed both the offending rest and read_float's error
  // text. An unrecognised argument is reported with its original, uncompacted text. These errors
  // are made with FrontendError::parse, not build_error.
  const std::string compact = without_white_space(arg.text());
  const std::string_view view = compact;
  constexpr std::string_view kPrecision = "precision=";
  constexpr std::string_view kCount = "count=";
  if (view.starts_with(kPrecision)) {
    const std::string_view rest = view.substr(kPrecision.size());
    auto value = read_float(rest);
    if (!value) return util::fail(FrontendError::parse(util::format(msg::kInvalidPrecision, rest, value.error())));
    update.precision = *value;
    return {};
  }
  if (view.starts_with(kCount)) {
    const std::string_view rest = view.substr(kCount.size());
    auto value = read_float(rest);
    if (!value) return util::fail(FrontendError::parse(util::format(msg::kInvalidCount, rest, value.error())));
    update.count = *value;
    return {};
  }
  return util::fail(FrontendError::parse(util::format(msg::kUnknownSoftArg, arg.text())));
}

BuildResult<ActionStmt> build_soft_update(Pair stmt) {
  // `update` starts with empty target strings, a default-built ExprAst and no precision or count.
  // Arguments are applied in child order, so a repeated precision= or count= keeps its last value.
  ActionStmt::SoftUpdate update{{}, {}, ast::ExprAst(), std::nullopt, std::nullopt};
  bool have_target = false;
  std::optional<ast::ExprAst> expr;
  for (const Pair child : stmt.inner()) {
    switch (child.rule()) {
      case Rule::node_attr: {
        NIVOREL_TRY(take_node_attr(child, msg::kMissingSoftNodeVar, msg::kMissingSoftAttr,
                                update.node_var, update.attr));
        have_target = true;
        break;
      }
      case Rule::expr:
        NIVOREL_TRY(take_expr(child, expr));
        break;
      // Arguments may arrive as single soft_arg children or grouped under soft_args. Inside a
      // group, children of any other rule are skipped.
      case Rule::soft_arg:
        NIVOREL_TRY(take_soft_arg(child, update));
        break;
      case Rule::soft_args:
        for (const Pair arg : child.inner()) {
          if (arg.rule() != Rule::soft_arg) continue;
          NIVOREL_TRY(take_soft_arg(arg, update));
        }
        break;
      default:
        break;
    }
  }
  if (!have_target) return util::fail(build_error(util::format(msg::kMissingSoftNodeAttr)));
  if (!expr) return util::fail(build_error(util::format(msg::kMissingSoftExpr)));
  // The default ExprAst is replaced only once the required expression is known to exist.
  update.expr = std::move(*expr);
  return update;
}

// The confidence of one `delete_arg`: its first identifier.
util::Result<void, FrontendError> take_confidence(Pair arg, util::Message<0> missing,
                                                  std::optional<std::string>& confidence) {
  // The first ident inside the argument becomes the confidence. If there is none, the caller's
  // message is reported; the single form and the grouped form pass different messages.
  for (const Pair child : arg.inner()) {
    if (child.rule() == Rule::ident) {
      confidence = std::string(child.text());
      return {};
    }
  }
  return util::fail(build_error(util::format(missing)));
}

// The first ident child is the edge variable, and a second ident fills the confidence only while
// it is still empty. A delete_arg always overwrites the confidence. Example: idents `e` then
// `high` give Delete{e, high}. With only `e`, the confidence stays empty, which is allowed.
BuildResult<ActionStmt> build_delete(Pair stmt) {
  std::optional<std::string> edge_var;
  std::optional<std::string> confidence;
  for (const Pair child : stmt.inner()) {
    switch (child.rule()) {
      case Rule::ident:
        if (!edge_var) {
          edge_var = std::string(child.text());
        } else if (!confidence) {
          confidence = std::string(child.text());
        }
        break;
      case Rule::delete_arg:
        NIVOREL_TRY(take_confidence(child, msg::kMissingDeleteConfidence, confidence));
        break;
      case Rule::delete_args:
        for (const Pair arg : child.inner()) {
          if (arg.rule() != Rule::delete_arg) continue;
          NIVOREL_TRY(take_confidence(arg, msg::kMissingDeleteConfidenceParen, confidence));
        }
        break;
      default:
        break;
    }
  }
  // The edge variable is the only required part of a delete statement.
  if (!edge_var) return util::fail(build_error(util::format(msg::kMissingDeleteEdgeVar)));
  return ActionStmt::Delete{std::move(*edge_var), std::move(confidence)};
}

// The weight of one `suppress_arg`: its first number.
util::Result<void, FrontendError> take_weight(Pair arg, util::Message<0> missing,
                                              std::optional<double>& weight) {
  // The first number child is the weight. A read failure becomes a build error with read_float's
  // message. If no number is present, the caller's message is reported.
  for (const Pair child : arg.inner()) {
    if (child.rule() != Rule::number) continue;
    auto value = read_float(child.text());
    if (!value) return util::fail(build_error(value.error()));
    weight = *value;
    return {};
  }
  return util::fail(build_error(util::format(missing)));
}

// A suppress_arg or suppress_args child always overwrites the weight. A bare number child is read
// only while no weight is set, so the first bare number is kept but a later suppress_arg replaces
// it. The first ident child is the edge variable.
BuildResult<ActionStmt> build_suppress(Pair stmt) {
  std::optional<std::string> edge_var;
  std::optional<double> weight;
  for (const Pair child : stmt.inner()) {
    switch (child.rule()) {
      case Rule::ident:
        if (!edge_var) edge_var = std::string(child.text());
        break;
      case Rule::suppress_arg:
        NIVOREL_TRY(take_weight(child, msg::kMissingSuppressWeight, weight));
        break;
      case Rule::suppress_args:
        for (const Pair arg : child.inner()) {
          if (arg.rule() != Rule::suppress_arg) continue;
          NIVOREL_TRY(take_weight(arg, msg::kMissingSuppressWeightParen, weight));
        }
        break;
      case Rule::number:
        if (!weight) {
          auto value = read_float(child.text());
          if (!value) return util::fail(build_error(value.error()));
          weight = *value;
        }
        break;
      default:
        break;
    }
  }
  // A missing weight is not an error; Suppress receives an empty optional.
  if (!edge_var) return util::fail(build_error(util::format(msg::kMissingSuppressEdgeVar)));
  return ActionStmt::Suppress{std::move(*edge_var), weight};
}

}  // namespace

BuildResult<ast::ActionStmt> build_action_stmt(Pair pair) {
  // Accepts either an action_stmt wrapper, whose first inner pair is the concrete statement, or
  // the concrete statement pair itself. An empty wrapper fails with kEmptyActionStmt.
  Pair stmt = pair;
  if (pair.rule() == Rule::action_stmt) {
    auto it = pair.inner().begin();
    if (it == pair.inner().end()) return util::fail(build_error(util::format(msg::kEmptyActionStmt)));
    stmt = *it;
  }
  switch (stmt.rule()) {
    case Rule::let_stmt:
      return build_let(stmt);
    case Rule::nbnudge_stmt:
      return build_nudge(stmt);
    case Rule::soft_update_stmt:
      return build_soft_update(stmt);
    case Rule::delete_stmt:
      return build_delete(stmt);
    case Rule::suppress_stmt:
      return build_suppress(stmt);
    default:
      // Any other rule gives a parse error naming that rule through rule_name.
      return util::fail(FrontendError::parse(util::format(msg::kUnknownActionStmt, rule_name(stmt.rule()))));
  }
}

}  // namespace nivorel::parser
