// Expression builder: one pair of the expression grammar into an ExprAst.
//
// The grammar's precedence ladder leaves one pair per level even for a lone
// operand; those levels are passed through, operator chains are folded from
// the left, suffixes become field accesses and calls, `E[a.b]` becomes the
// call "E" of the field b of a. A sub-expression that fails to build is
// replaced by Number 0.0, except an expression over the depth bound, which
// always reaches the caller.
//
// Stack use: pass-through levels (`expr`, parentheses, a chain of one
// operand, a postfix without suffix) are walked in a loop, so recursion
// happens only where a tree node gets a child, at most kMaxExprDepth deep.
// Sub-results travel as heap boxes (the place each node ends up in anyway),
// and each kind of node is built by its own out-of-line function, so the
// frames on the recursive path stay small.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/parser/expr_builder_internal.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "frontend/parser/rule_expr_messages.hpp"
#include "frontend/parser/syntax_messages.hpp"
#include "util/number_parse.hpp"

namespace nivorel::parser {
namespace {

using ast::ExprAst;
using Tree = ast::Box<ExprAst>;
using ErrorPtr = std::unique_ptr<errors::FrontendError>;

// A built sub-expression with the number of tree levels it spans.
struct Sub {
  Tree expr;
  std::size_t depth;
};
using Out = util::Result<Sub, ErrorPtr>;

std::unexpected<ErrorPtr> fail_with(errors::FrontendError error) {
  return util::fail(std::make_unique<errors::FrontendError>(std::move(error)));
}
std::unexpected<ErrorPtr> fail_with(std::string message) {
  return fail_with(errors::FrontendError::parse(std::move(message)));
}
std::unexpected<ErrorPtr> depth_failure() { return fail_with(expr_depth_message()); }

// A pair whose shape the recognizer never makes.
std::unexpected<ErrorPtr> malformed(Pair pair) {
  return fail_with(util::format(msg::kInvalidExpressionTree, rule_name(pair.rule())));
}

// `level` is the depth, counted from 1 at the root of the whole expression,
// at which a result will stand. A subtree of `depth` levels placed there
// reaches level + depth - 1.
bool exceeds(std::size_t level, std::size_t depth) { return level + depth - 1 > kMaxExprDepth; }

[[gnu::noinline]] Tree zero_tree() { return Tree(ExprAst::number(0.0)); }
Sub zero() { return Sub{zero_tree(), 1}; }

// Builds `pair` standing at `level`. With `replace`, an ordinary failure
// becomes Number 0.0 ("failure replaced"); the depth bound's error always
// stays.
Out build(Pair pair, std::size_t level, bool replace);

std::optional<ast::BinaryOp> binary_op(std::string_view text) {
  using ast::BinaryOp;
  static constexpr std::pair<std::string_view, BinaryOp> kOps[] = {
      {"+", BinaryOp::Add},  {"-", BinaryOp::Sub},   {"*", BinaryOp::Mul},
      {"/", BinaryOp::Div},  {"==", BinaryOp::Eq},   {"!=", BinaryOp::Ne},
      {"<", BinaryOp::Lt},   {"<=", BinaryOp::Le},   {">", BinaryOp::Gt},
      {">=", BinaryOp::Ge},  {"and", BinaryOp::And}, {"or", BinaryOp::Or},
  };
  for (const auto& [t, op] : kOps)
    if (t == text) return op;
  return std::nullopt;
}

bool is_operator_rule(Rule r) {
  return r == Rule::op_or || r == Rule::op_and || r == Rule::op_cmp || r == Rule::op_add ||
         r == Rule::op_mul;
}

bool has_one_child(Pair pair) {
  auto it = pair.inner().begin();
  return it != pair.inner().end() && ++it == pair.inner().end();
}

Out build_number(Pair pair) {
  std::string_view text = pair.text();
  if (std::optional<double> value = util::parse_decimal(text))
    return Sub{Tree(ExprAst::number(*value)), 1};
  // One write per line keeps concurrent warnings from interleaving.
  std::string line = util::format(msg::kNumberWarning, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return zero();
}

// Node construction lives outside the recursive functions so that its
// temporaries do not enlarge their frames.
[[gnu::noinline]] Tree make_binary(ast::BinaryOp op, Tree left, Tree right) {
  return Tree(ExprAst(ExprAst::Binary{op, std::move(left), std::move(right)}));
}
[[gnu::noinline]] Tree make_unary(ast::UnaryOp op, Tree operand) {
  return Tree(ExprAst(ExprAst::Unary{op, std::move(operand)}));
}
[[gnu::noinline]] Tree make_field(Tree target, std::string_view name) {
  return Tree(ExprAst(ExprAst::Field{std::move(target), std::string(name)}));
}
[[gnu::noinline]] void append_arg(std::vector<ast::CallArg>& args, const Pair* name, Tree value) {
  if (name) {
    args.push_back(ast::CallArg::named(std::string(name->text()), std::move(*value)));
  } else {
    args.push_back(ast::CallArg::positional(std::move(*value)));
  }
}
// The call made by a call suffix: only a plain identifier names the
// function; any other callee is dropped and the call keeps the empty name.
[[gnu::noinline]] Tree make_call(Tree callee, std::vector<ast::CallArg> args) {
  std::string name;
  if (auto* var = callee->get_if<ExprAst::Var>()) name = std::move(var->name);
  return Tree(ExprAst::call(std::move(name), std::move(args)));
}
[[gnu::noinline]] Tree make_exists(ast::PatternItem pattern, std::optional<Tree> where,
                                   bool negated) {
  return Tree(ExprAst(ExprAst::Exists{std::move(pattern), std::move(where), negated}));
}

// An operator chain, folded from the left. The fold checks the bound at every
// step, so a flat chain of any length stops at the first level too many.
[[gnu::noinline]] Out build_chain(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  Out acc = build(*it, level, true);
  if (!acc) return acc;
  for (++it; it != end; ++it) {
    if (!is_operator_rule((*it).rule())) continue;
    std::optional<ast::BinaryOp> op = binary_op((*it).text());
    if (!op || ++it == end) return malformed(pair);
    Out right = build(*it, level + 1, true);
    if (!right) return right;
    const std::size_t depth = 1 + std::max(acc->depth, right->depth);
    if (exceeds(level, depth)) return depth_failure();
    acc->expr = make_binary(*op, std::move(acc->expr), std::move(right->expr));
    acc->depth = depth;
  }
  return acc;
}

// A prefix operator over its operand (`unary_expr` whose first child is an
// `op_unary`).
[[gnu::noinline]] Out build_prefix(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const Pair op_pair = *it;
  ast::UnaryOp op;
  if (op_pair.text() == "-") {
    op = ast::UnaryOp::Neg;
  } else if (op_pair.text() == "not") {
    op = ast::UnaryOp::Not;
  } else {
    return malformed(pair);
  }
  if (++it == pair.inner().end()) return malformed(pair);
  // The operand's level is checked on entry, so a long run of prefixes never
  // recurses past the bound.
  Out operand = build(*it, level + 1, true);
  if (!operand) return operand;
  operand->expr = make_unary(op, std::move(operand->expr));
  operand->depth += 1;
  return operand;
}

// The call of one call suffix on `callee`.
[[gnu::noinline]] Out build_call(Sub callee, Pair suffix, std::size_t level) {
  std::vector<ast::CallArg> args;
  std::size_t depth = 1;
  for (const Pair arg : suffix.inner()) {
    std::optional<Pair> name;
    Pair value = arg;
    if (arg.rule() == Rule::named_arg) {
      auto parts = arg.inner().begin();
      if (parts == arg.inner().end()) return malformed(arg);
      name = *parts;
      if (++parts == arg.inner().end()) return malformed(arg);
      value = *parts;
    }
    Out built = build(value, level + 1, true);
    if (!built) return built;
    depth = std::max(depth, built->depth + 1);
    append_arg(args, name ? &*name : nullptr, std::move(built->expr));
  }
  return Sub{make_call(std::move(callee.expr), std::move(args)), depth};
}

// An operand with its field accesses and calls, applied left to right.
[[gnu::noinline]] Out build_postfix(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  Out acc = build(*it, level, true);
  if (!acc) return acc;
  for (++it; it != end; ++it) {
    const Pair suffix = *it;
    if (suffix.rule() == Rule::field_access) {
      auto name = suffix.inner().begin();
      if (name == suffix.inner().end()) return malformed(suffix);
      if (exceeds(level, acc->depth + 1)) return depth_failure();
      acc->expr = make_field(std::move(acc->expr), (*name).text());
      acc->depth += 1;
    } else if (suffix.rule() == Rule::call_suffix) {
      acc = build_call(std::move(*acc), suffix, level);
      if (!acc) return acc;
    }
  }
  return acc;
}

[[gnu::noinline]] Out build_e_bracket(Pair pair, std::size_t level) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  if (it == end) return malformed(pair);
  const Pair node = *it;
  if (++it == end) return malformed(pair);
  const Pair attr = *it;
  if (exceeds(level, 3)) return depth_failure();
  std::vector<ast::CallArg> args;
  args.push_back(ast::CallArg::positional(
      ExprAst::field(ExprAst::var(std::string(node.text())), std::string(attr.text()))));
  return Sub{Tree(ExprAst::call("E", std::move(args))), 3};
}

[[gnu::noinline]] Out finish_exists(Pair pattern_pair, std::optional<Out> where, bool negated) {
  BuildResult<ast::PatternItem> pattern = build_pattern_item(pattern_pair);
  if (!pattern) return fail_with(std::move(pattern.error()));
  if (!where) return Sub{make_exists(std::move(*pattern), std::nullopt, negated), 1};
  if (!*where) return std::move(*where);
  const std::size_t depth = (*where)->depth + 1;
  return Sub{make_exists(std::move(*pattern), std::move((*where)->expr), negated), depth};
}

// An exists subquery. The where part is built before the pattern so that no
// pattern is held while recursing; a failing pattern is still the error
// reported first.
[[gnu::noinline]] Out build_exists(Pair pair, std::size_t level, bool negated) {
  auto it = pair.inner().begin();
  const auto end = pair.inner().end();
  while (it != end && (*it).rule() != Rule::pattern_item) ++it;
  if (it == end)
    return fail_with(util::format(negated ? msg::kMissingNotExistsPattern : msg::kMissingExistsPattern));
  const Pair pattern = *it;
  while (it != end && (*it).rule() != Rule::expr) ++it;
  std::optional<Out> where;
  if (it != end) where.emplace(build(*it, level + 1, true));
  return finish_exists(pattern, std::move(where), negated);
}

// A pipeline desugared by the metric-builder builder: its expressions were
// built under the bound already, so only its own few wrapping levels can
// reach past it here.
[[gnu::noinline]] Out build_pipeline(Pair pair, std::size_t level) {
  BoxedExpr built = build_boxed_metric_builder_expr(pair);
  if (!built) return util::fail(std::move(built.error()));
  const std::size_t room = kMaxExprDepth - (level - 1);
  const std::size_t depth = expr_depth_capped(**built, room);
  if (depth > room) return depth_failure();
  return Sub{std::move(*built), depth};
}

// The pairs that make a node of their own, or none; never walked through.
[[gnu::noinline]] Out build_leaf(Pair pair, std::size_t level) {
  switch (pair.rule()) {
    case Rule::ident:
      return Sub{Tree(ExprAst::var(std::string(pair.text()))), 1};
    case Rule::number:
      return build_number(pair);
    case Rule::kw_true_tok:
      return Sub{Tree(ExprAst::boolean(true)), 1};
    case Rule::kw_false_tok:
      return Sub{Tree(ExprAst::boolean(false)), 1};
    case Rule::e_bracket:
      return build_e_bracket(pair, level);
    default:
      return malformed(pair);
  }
}

Out build(Pair pair, std::size_t level, bool replace) {
  if (level > kMaxExprDepth) return depth_failure();
  // Walk down the levels that add no node. All of them but `primary` replace
  // a failure of what they hold by 0.0; one such level anywhere above the
  // failing pair replaces it.
  Out out = [&]() -> Out {
    for (;;) {
      switch (pair.rule()) {
        case Rule::expr:
        case Rule::paren_expr:
          replace = true;
          [[fallthrough]];
        case Rule::primary:
          if (pair.inner().empty()) return malformed(pair);
          pair = *pair.inner().begin();
          continue;
        case Rule::or_expr:
        case Rule::and_expr:
        case Rule::cmp_expr:
        case Rule::add_expr:
        case Rule::mul_expr:
          if (pair.inner().empty()) return malformed(pair);
          if (!has_one_child(pair)) return build_chain(pair, level);
          replace = true;
          pair = *pair.inner().begin();
          continue;
        case Rule::postfix:
          if (pair.inner().empty()) return malformed(pair);
          if (!has_one_child(pair)) return build_postfix(pair, level);
          replace = true;
          pair = *pair.inner().begin();
          continue;
        case Rule::unary_expr:
          if (pair.inner().empty()) return malformed(pair);
          if ((*pair.inner().begin()).rule() == Rule::op_unary) return build_prefix(pair, level);
          replace = true;
          pair = *pair.inner().begin();
          continue;
        case Rule::exists_expr:
          return build_exists(pair, level, false);
        case Rule::not_exists_expr:
          return build_exists(pair, level, true);
        case Rule::metric_builder_expr:
          return build_pipeline(pair, level);
        default:
          return build_leaf(pair, level);
      }
    }
  }();
  if (!out && replace && !is_expr_depth_error(*out.error())) return zero();
  return out;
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

const std::string& expr_depth_message() {
  static const std::string message = util::format(msg::kExpressionTooDeep, kMaxExprDepth);
  return message;
}

bool is_expr_depth_error(const errors::FrontendError& error) {
  const auto* parse = error.get_if<errors::FrontendError::Parse>();
  return parse != nullptr && parse->text == expr_depth_message();
}

BuildResult<ast::ExprAst> build_expr_result(Pair pair) {
  Out out = build(pair, 1, false);
  if (!out) return util::fail(std::move(*out.error()));
  return std::move(*out->expr);
}

ast::ExprAst build_expr(Pair pair) {
  BuildResult<ast::ExprAst> out = build_expr_result(pair);
  if (!out) return ast::ExprAst::number(0.0);
  return std::move(*out);
}

BoxedExpr build_boxed_expr_or_zero(Pair pair) {
  Out out = build(pair, 1, false);
  if (out) return std::move(out->expr);
  if (!is_expr_depth_error(*out.error())) return zero_tree();
  return util::fail(std::move(out.error()));
}

BuildResult<ast::ExprAst> build_expr_or_zero(Pair pair) {
  BuildResult<ast::ExprAst> out = build_expr_result(pair);
  if (!out && !is_expr_depth_error(out.error())) return ast::ExprAst::number(0.0);
  return out;
}

}  // namespace nivorel::parser
