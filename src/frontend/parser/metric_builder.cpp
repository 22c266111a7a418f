// Metric-builder pipelines `nodes(L) |> step |> ...`, rewritten into calls of
// the node-aggregation functions sum_nodes, count_nodes and fold_nodes with
// named arguments (an average is sum_nodes divided by count_nodes).
//
// Pipelines nest (a step's expression may hold another pipeline), and the
// expression builder reaches this file again for each level: the functions
// on that path keep their sub-results in heap boxes and build the final call
// in a separate function, so a level costs a few hundred bytes of stack.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/expr_builder_internal.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

using Tree = ast::Box<ast::ExprAst>;
using ErrorPtr = std::unique_ptr<errors::FrontendError>;

// The last aggregate step wins.
enum class AggKind : std::uint8_t { Sum, Count, Avg, Fold };

// What the walk over the steps has gathered so far. Expressions are held
// in their heap boxes, so the frames that recurse into the expressions of
// nested pipelines stay a few words each.
struct Pending {
  std::string_view label;
  std::optional<Tree> filter;
  std::optional<Tree> order;  // of the order_by() steps met so far
  std::optional<AggKind> agg;
  std::optional<Tree> contrib;  // sum, avg
  std::optional<Tree> init, step, fold_order;  // fold
};

[[gnu::noinline]] std::unexpected<ErrorPtr> fail_with(util::Message<0> message) {
  return util::fail(std::make_unique<errors::FrontendError>(build_error(util::format(message))));
}

// The step's expression, built with failures replaced by 0.0; `missing`
// when the step holds no `expr` pair.
BoxedExpr step_expr(Pair step, util::Message<0> missing) {
  for (Pair child : step.inner()) {
    if (child.rule() == Rule::expr) return build_boxed_expr_or_zero(child);
  }
  return fail_with(missing);
}

[[gnu::noinline]] Tree copy_of(const Tree& tree) { return tree; }

// A fold step. Its arguments go straight into `pending`: a failure ends the
// whole pipeline, so nothing half-read is ever used.
[[gnu::noinline]] util::Result<void, ErrorPtr> read_fold(Pair fold, Pending& pending) {
  pending.init.reset();
  pending.step.reset();
  pending.fold_order.reset();
  for (Pair args : fold.inner()) {
    if (args.rule() != Rule::fold_args) continue;
    for (Pair arg : args.inner()) {
      if (arg.rule() != Rule::fold_arg) continue;
      BoxedExpr value = step_expr(arg, msg::kMissingFoldArgExpr);
      if (!value) return util::fail(std::move(value.error()));
      // Which argument it is shows only in the text: the word before "=".
      // A comment between the word and "=" hides it, and the argument is
      // then dropped.
      std::string_view text = arg.text();
      if (starts_with_ignoring_white_space(text, "init=")) {
        pending.init = std::move(*value);
      } else if (starts_with_ignoring_white_space(text, "step=")) {
        pending.step = std::move(*value);
      } else if (starts_with_ignoring_white_space(text, "order_by=")) {
        pending.fold_order = std::move(*value);
      }
    }
  }
  if (!pending.init) return fail_with(msg::kMissingFoldInit);
  if (!pending.step) return fail_with(msg::kMissingFoldStep);
  if (!pending.fold_order && pending.order) pending.fold_order = copy_of(*pending.order);
  pending.agg = AggKind::Fold;
  return {};
}

// One step of the pipeline into `pending`.
[[gnu::noinline]] util::Result<void, ErrorPtr> read_step(Pair step, Pending& pending) {
  std::optional<Tree>* slot = nullptr;
  const util::Message<0>* missing = nullptr;
  std::optional<AggKind> agg;
  switch (step.rule()) {
    case Rule::builder_where:
      slot = &pending.filter;
      missing = &msg::kMissingWhereCallExpr;
      break;
    case Rule::builder_sum:
      slot = &pending.contrib;
      missing = &msg::kMissingSumExpr;
      agg = AggKind::Sum;
      break;
    case Rule::builder_avg:
      slot = &pending.contrib;
      missing = &msg::kMissingAvgExpr;
      agg = AggKind::Avg;
      break;
    case Rule::builder_order:
      slot = &pending.order;
      missing = &msg::kMissingOrderExpr;
      break;
    case Rule::builder_count:
      pending.agg = AggKind::Count;
      return {};
    case Rule::builder_fold:
      return read_fold(step, pending);
    default:
      return {};
  }
  BoxedExpr e = step_expr(step, *missing);
  if (!e) return util::fail(std::move(e.error()));
  *slot = std::move(*e);
  if (agg) pending.agg = agg;
  return {};
}

ast::CallArg named(std::string_view name, Tree value) {
  return ast::CallArg::named(std::string(name), std::move(*value));
}

Tree call(const char* name, std::vector<ast::CallArg> args) {
  return Tree(ast::ExprAst::call(name, std::move(args)));
}

// The call (or, for an average, the division of two calls) the pipeline
// stands for. Runs after every step expression is built, off the
// recursive path.
[[gnu::noinline]] BoxedExpr assemble(Pending&& pending) {
  if (pending.order && pending.agg != AggKind::Fold) return fail_with(msg::kOrderByOnlyWithFold);
  if (!pending.agg) return fail_with(msg::kMissingTerminalAggregate);

  // label, then where when a filter exists: the leading arguments of every call.
  std::vector<ast::CallArg> args;
  args.reserve(5);
  args.push_back(named("label", Tree(ast::ExprAst::var(std::string(pending.label)))));
  if (pending.filter) args.push_back(named("where", std::move(*pending.filter)));

  switch (*pending.agg) {
    case AggKind::Sum:
      args.push_back(named("contrib", std::move(*pending.contrib)));
      return call("sum_nodes", std::move(args));
    case AggKind::Count:
      return call("count_nodes", std::move(args));
    case AggKind::Avg: {
      std::vector<ast::CallArg> count_args = args;  // equal copies of label and filter
      args.push_back(named("contrib", std::move(*pending.contrib)));
      return Tree(ast::ExprAst::binary(ast::BinaryOp::Div, std::move(*call("sum_nodes", std::move(args))),
                                       std::move(*call("count_nodes", std::move(count_args)))));
    }
    case AggKind::Fold:
      break;
  }
  if (pending.fold_order) args.push_back(named("order_by", std::move(*pending.fold_order)));
  args.push_back(named("init", std::move(*pending.init)));
  args.push_back(named("step", std::move(*pending.step)));
  return call("fold_nodes", std::move(args));
}

}  // namespace

BoxedExpr build_boxed_metric_builder_expr(Pair pair) {
  auto inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end()) return fail_with(msg::kMissingBuilderLabel);
  if ((*it).rule() != Rule::builder_start) return fail_with(msg::kInvalidBuilderStart);
  // On the heap: this frame stays on the stack while nested pipelines build.
  auto pending = std::make_unique<Pending>();
  bool labelled = false;
  for (Pair child : (*it).inner()) {
    if (child.rule() == Rule::label) {
      pending->label = child.text();
      labelled = true;
      break;
    }
  }
  if (!labelled) return fail_with(msg::kMissingNodesLabel);

  for (++it; it != inner.end(); ++it) {
    Pair step_pair = *it;
    if (step_pair.rule() != Rule::builder_step) continue;
    if (step_pair.inner().empty()) return fail_with(msg::kEmptyBuilderStep);
    auto read = read_step(*step_pair.inner().begin(), *pending);
    if (!read) return util::fail(std::move(read.error()));
  }
  return assemble(std::move(*pending));
}

BuildResult<ast::ExprAst> build_metric_builder_expr(Pair pair) {
  BoxedExpr built = build_boxed_metric_builder_expr(pair);
  if (!built) return util::fail(std::move(*built.error()));
  return std::move(**built);
}

}  // namespace nivorel::parser
