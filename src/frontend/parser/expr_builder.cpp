// Expression builder: one pair of the expression grammar into an ExprAst.
//
// The grammar's precedence ladder leaves one pair per level even for a lone
// operand; those levels are passed through, operator chains are folded from
// the left, suffixes become field accesses and calls, `E[a.b]` becomes the
// call "E" of the field b of a. A sub-expression that fails to build is
// replaced by Number 0.0, except an expression over the depth bound, which
// always reaches the caller.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/parser/expr_builder_internal.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "frontend/parser/rule_expr_messages.hpp"
#include "frontend/util/number_parse.hpp"

namespace nivorel::parser {
namespace {

using ast::ExprAst;

// A built sub-expression with the number of tree levels it spans.
struct Built {
  ExprAst expr;
  std::size_t depth = 1;
};
using Out = util::Result<Built, errors::FrontendError>;

errors::FrontendError parse_error(std::string message) {
  return errors::FrontendError::parse(std::move(message));
}

errors::FrontendError depth_error() { return parse_error(expr_depth_message()); }

// `level` is the depth, counted from 1 at the root of the whole expression,
// at which a result will stand. A subtree of `depth` levels placed there
// reaches level + depth - 1.
bool exceeds(std::size_t level, std::size_t depth) { return level + depth - 1 > kMaxExprDepth; }

Built zero() { return Built{ExprAst::number(0.0), 1}; }

Out build(Pair pair, std::size_t level);

// Built, failure replaced: an ordinary failure becomes Number 0.0, the depth
// bound's error stays.
Out build_replaced(Pair pair, std::size_t level) {
  Out out = build(pair, level);
  if (!out && !is_expr_depth_error(out.error())) return zero();
  return out;
}

std::optional<ast::BinaryOp> binary_op(std::string_view text) {
  using ast::BinaryOp;
  static constexpr std::pair<std::string_view, BinaryOp> kOps[] = {
      {"+", BinaryOp::Add}, {"-", BinaryOp::Sub},  {"*", BinaryOp::Mul}, {"/", BinaryOp::Div},
      {"==", BinaryOp::Eq}, {"!=", BinaryOp::Ne},  {"<", BinaryOp::Lt},  {"<=", BinaryOp::Le},
      {">", BinaryOp::Gt},  {">=", BinaryOp::Ge},  {"and", BinaryOp::And}, {"or", BinaryOp::Or},
  };
  for (const auto& [t, op] : kOps)
    if (t == text) return op;
  return std::nullopt;
}

bool is_operator_rule(Rule r) {
  return r == Rule::op_or || r == Rule::op_and || r == Rule::op_cmp || r == Rule::op_add ||
         r == Rule::op_mul;
}

// A pair whose shape the recognizer never makes.
errors::FrontendError malformed(Pair pair) {
  return parse_error("Invalid expression tree: " + std::string(rule_name(pair.rule())));
}

Out build_number(Pair pair) {
  std::string_view text = pair.text();
  if (std::optional<double> value = util::parse_decimal(text)) return Built{ExprAst::number(*value), 1};
  // One write per line keeps concurrent warnings from interleaving.
  std::string line = msg::number_warning(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return zero();
}

// An operator chain, folded from the left. The fold checks the bound at every
// step, so a flat chain of any length stops at the first level too many.
Out build_chain(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  if (it == end) return util::fail(malformed(pair));
  Out first = build_replaced(*it, level);
  if (!first) return first;
  Built acc = std::move(*first);
  for (++it; it != end; ++it) {
    const Pair op_pair = *it;
    if (!is_operator_rule(op_pair.rule())) continue;
    std::optional<ast::BinaryOp> op = binary_op(op_pair.text());
    ++it;
    if (!op || it == end) return util::fail(malformed(pair));
    Out right = build_replaced(*it, level + 1);
    if (!right) return right;
    const std::size_t depth = 1 + std::max(acc.depth, right->depth);
    if (exceeds(level, depth)) return util::fail(depth_error());
    acc = Built{ExprAst::binary(*op, std::move(acc.expr), std::move(right->expr)), depth};
  }
  return acc;
}

Out build_unary(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  if (it == end) return util::fail(malformed(pair));
  const Pair first = *it;
  if (first.rule() != Rule::op_unary) return build_replaced(first, level);
  ast::UnaryOp op;
  if (first.text() == "-") {
    op = ast::UnaryOp::Neg;
  } else if (first.text() == "not") {
    op = ast::UnaryOp::Not;
  } else {
    return util::fail(malformed(pair));
  }
  if (++it == end) return util::fail(malformed(pair));
  // The operand stands one level lower; checking before descending keeps a
  // long run of prefixes from recursing past the bound.
  if (exceeds(level, 2)) return util::fail(depth_error());
  Out operand = build_replaced(*it, level + 1);
  if (!operand) return operand;
  return Built{ExprAst::unary(op, std::move(operand->expr)), operand->depth + 1};
}

// The argument list of one call suffix; `depth` receives the deepest value.
util::Result<std::vector<ast::CallArg>, errors::FrontendError> build_args(Pair suffix,
                                                                          std::size_t level,
                                                                          std::size_t& depth) {
  std::vector<ast::CallArg> args;
  depth = 0;
  for (const Pair arg : suffix.inner()) {
    if (arg.rule() == Rule::named_arg) {
      auto parts = arg.inner().begin();
      if (parts == arg.inner().end()) return util::fail(malformed(arg));
      const Pair name = *parts;
      if (++parts == arg.inner().end()) return util::fail(malformed(arg));
      Out value = build_replaced(*parts, level);
      if (!value) return util::fail(std::move(value.error()));
      depth = std::max(depth, value->depth);
      args.push_back(ast::CallArg::named(std::string(name.text()), std::move(value->expr)));
    } else {
      Out value = build_replaced(arg, level);
      if (!value) return util::fail(std::move(value.error()));
      depth = std::max(depth, value->depth);
      args.push_back(ast::CallArg::positional(std::move(value->expr)));
    }
  }
  return args;
}

// An operand with its field accesses and calls, applied left to right.
Out build_postfix(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  if (it == end) return util::fail(malformed(pair));
  Out first = build_replaced(*it, level);
  if (!first) return first;
  Built acc = std::move(*first);
  for (++it; it != end; ++it) {
    const Pair suffix = *it;
    if (suffix.rule() == Rule::field_access) {
      auto name = suffix.inner().begin();
      if (name == suffix.inner().end()) return util::fail(malformed(suffix));
      const std::size_t depth = acc.depth + 1;
      if (exceeds(level, depth)) return util::fail(depth_error());
      acc = Built{ExprAst::field(std::move(acc.expr), std::string((*name).text())), depth};
    } else if (suffix.rule() == Rule::call_suffix) {
      std::size_t arg_depth = 0;
      auto args = build_args(suffix, level + 1, arg_depth);
      if (!args) return util::fail(std::move(args.error()));
      const std::size_t depth = arg_depth + 1;
      if (exceeds(level, depth)) return util::fail(depth_error());
      // Only a plain identifier names the function; any other callee is
      // dropped and the call keeps the empty name.
      std::string name;
      if (auto* var = acc.expr.get_if<ExprAst::Var>()) name = std::move(var->name);
      acc = Built{ExprAst::call(std::move(name), std::move(*args)), depth};
    }
  }
  return acc;
}

Out build_e_bracket(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  if (it == end) return util::fail(malformed(pair));
  const Pair node = *it;
  if (++it == end) return util::fail(malformed(pair));
  const Pair attr = *it;
  if (exceeds(level, 3)) return util::fail(depth_error());
  std::vector<ast::CallArg> args;
  args.push_back(ast::CallArg::positional(ExprAst::field(ExprAst::var(std::string(node.text())), std::string(attr.text()))));
  return Built{ExprAst::call("E", std::move(args)), 3};
}

Out build_exists(Pair pair, std::size_t level, bool negated) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  while (it != end && (*it).rule() != Rule::pattern_item) ++it;
  if (it == end)
    return util::fail(parse_error(std::string(negated ? msg::kMissingNotExistsPattern
                                                      : msg::kMissingExistsPattern)));
  auto pattern = build_pattern_item(*it);
  if (!pattern) return util::fail(std::move(pattern.error()));
  for (++it; it != end && (*it).rule() != Rule::expr; ++it) {
  }
  std::optional<ExprAst> where;
  std::size_t depth = 1;
  if (it != end) {
    if (exceeds(level, 2)) return util::fail(depth_error());
    Out built = build_replaced(*it, level + 1);
    if (!built) return built;
    depth = built->depth + 1;
    where = std::move(built->expr);
  }
  return Built{ExprAst::exists(std::move(*pattern), std::move(where), negated), depth};
}

// A pipeline built by the metric-builder desugaring: its parts were built
// under the bound already, and only its own few wrapping levels are new.
Out build_pipeline(Pair pair, std::size_t level) {
  auto built = build_metric_builder_expr(pair);
  if (!built) return util::fail(std::move(built.error()));
  const std::size_t room = kMaxExprDepth - (level - 1);
  const std::size_t depth = expr_depth_capped(*built, room);
  if (depth > room) return util::fail(depth_error());
  return Built{std::move(*built), depth};
}

Out build(Pair pair, std::size_t level) {
  if (level > kMaxExprDepth) return util::fail(depth_error());
  switch (pair.rule()) {
    case Rule::ident:
      return Built{ExprAst::var(std::string(pair.text())), 1};
    case Rule::number:
      return build_number(pair);
    case Rule::kw_true_tok:
      return Built{ExprAst::boolean(true), 1};
    case Rule::kw_false_tok:
      return Built{ExprAst::boolean(false), 1};
    case Rule::expr:
    case Rule::paren_expr: {
      auto it = pair.inner().begin();
      if (it == pair.inner().end()) return util::fail(malformed(pair));
      return build_replaced(*it, level);
    }
    case Rule::primary: {
      auto it = pair.inner().begin();
      if (it == pair.inner().end()) return util::fail(malformed(pair));
      return build(*it, level);
    }
    case Rule::or_expr:
    case Rule::and_expr:
    case Rule::cmp_expr:
    case Rule::add_expr:
    case Rule::mul_expr:
      return build_chain(pair, level);
    case Rule::unary_expr:
      return build_unary(pair, level);
    case Rule::postfix:
      return build_postfix(pair, level);
    case Rule::e_bracket:
      return build_e_bracket(pair, level);
    case Rule::exists_expr:
      return build_exists(pair, level, false);
    case Rule::not_exists_expr:
      return build_exists(pair, level, true);
    case Rule::metric_builder_expr:
      return build_pipeline(pair, level);
    default:
      return util::fail(malformed(pair));
  }
}

}  // namespace

std::size_t expr_depth_capped(const ast::ExprAst& expr, std::size_t cap) {
  if (cap == 0) return 1;
  std::size_t below = 0;
  auto child = [&](const ExprAst& e) { below = std::max(below, expr_depth_capped(e, cap - 1)); };
  switch (expr.kind()) {
    case ExprAst::Kind::Field:
      child(*expr.as<ExprAst::Field>().target);
      break;
    case ExprAst::Kind::Call:
      for (const ast::CallArg& arg : expr.as<ExprAst::Call>().args) child(arg.expr());
      break;
    case ExprAst::Kind::Unary:
      child(*expr.as<ExprAst::Unary>().expr);
      break;
    case ExprAst::Kind::Binary:
      child(*expr.as<ExprAst::Binary>().left);
      child(*expr.as<ExprAst::Binary>().right);
      break;
    case ExprAst::Kind::Exists:
      if (const auto& where = expr.as<ExprAst::Exists>().where_expr) child(**where);
      break;
    default:
      break;
  }
  return below + 1;
}

std::string expr_depth_message() {
  return "Invalid expression: nested deeper than " + std::to_string(kMaxExprDepth) + " levels";
}

bool is_expr_depth_error(const errors::FrontendError& error) {
  const auto* parse = error.get_if<errors::FrontendError::Parse>();
  return parse != nullptr && parse->text == expr_depth_message();
}

BuildResult<ast::ExprAst> build_expr_result(Pair pair) {
  Out out = build(pair, 1);
  if (!out) return util::fail(std::move(out.error()));
  return std::move(out->expr);
}

ast::ExprAst build_expr(Pair pair) {
  BuildResult<ast::ExprAst> out = build_expr_result(pair);
  if (!out) return ast::ExprAst::number(0.0);
  return std::move(*out);
}

BuildResult<ast::ExprAst> build_expr_or_zero(Pair pair) {
  BuildResult<ast::ExprAst> out = build_expr_result(pair);
  if (!out && !is_expr_depth_error(out.error())) return ast::ExprAst::number(0.0);
  return out;
}

}  // namespace nivorel::parser
