// Metric-builder pipelines `nodes(L) |> step |> ...`, rewritten into calls of
// the node-aggregation functions sum_nodes, count_nodes and fold_nodes with
// named arguments (an average is sum_nodes divided by count_nodes).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// The pending aggregate of a pipeline; the last aggregate step wins.
struct SumAgg {
  ast::ExprAst contrib;
};
struct CountAgg {};
struct AvgAgg {
  ast::ExprAst contrib;
};
struct FoldAgg {
  ast::ExprAst init;
  ast::ExprAst step;
  std::optional<ast::ExprAst> order;
};
using Agg = std::variant<SumAgg, CountAgg, AvgAgg, FoldAgg>;

// The step's expression, built with failures replaced by 0.0; `missing`
// when the step holds no `expr` pair.
BuildResult<ast::ExprAst> step_expr(Pair step, util::Message<0> missing) {
  for (Pair child : step.inner()) {
    if (child.rule() == Rule::expr) return build_expr_or_zero(child);
  }
  return util::fail(build_error(util::format(missing)));
}

BuildResult<FoldAgg> read_fold(Pair fold, const std::optional<ast::ExprAst>& pipeline_order) {
  std::optional<ast::ExprAst> init;
  std::optional<ast::ExprAst> step;
  std::optional<ast::ExprAst> own_order;
  for (Pair args : fold.inner()) {
    if (args.rule() != Rule::fold_args) continue;
    for (Pair arg : args.inner()) {
      if (arg.rule() != Rule::fold_arg) continue;
      NIVOREL_ASSIGN_OR_RETURN(auto value, step_expr(arg, decl_msg::kMissingFoldArgExpr));
      // Which argument it is shows only in the text: the word before "=".
      // A comment between the word and "=" hides it, and the argument is
      // then dropped.
      std::string_view text = arg.text();
      if (starts_with_ignoring_white_space(text, "init=")) {
        init = std::move(value);
      } else if (starts_with_ignoring_white_space(text, "step=")) {
        step = std::move(value);
      } else if (starts_with_ignoring_white_space(text, "order_by=")) {
        own_order = std::move(value);
      }
    }
  }
  if (!init) return util::fail(build_error(util::format(decl_msg::kMissingFoldInit)));
  if (!step) return util::fail(build_error(util::format(decl_msg::kMissingFoldStep)));
  if (!own_order && pipeline_order) own_order = *pipeline_order;
  return FoldAgg{std::move(*init), std::move(*step), std::move(own_order)};
}

ast::CallArg named(std::string_view name, ast::ExprAst value) {
  return ast::CallArg::named(std::string(name), std::move(value));
}

}  // namespace

BuildResult<ast::ExprAst> build_metric_builder_expr(Pair pair) {
  auto inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end()) return util::fail(build_error(util::format(decl_msg::kMissingBuilderLabel)));
  if ((*it).rule() != Rule::builder_start) {
    return util::fail(build_error(util::format(decl_msg::kInvalidBuilderStart)));
  }
  std::optional<std::string_view> label;
  for (Pair child : (*it).inner()) {
    if (child.rule() == Rule::label) {
      label = child.text();
      break;
    }
  }
  if (!label) return util::fail(build_error(util::format(decl_msg::kMissingNodesLabel)));

  std::optional<ast::ExprAst> filter;
  std::optional<ast::ExprAst> order;
  std::optional<Agg> agg;
  for (++it; it != inner.end(); ++it) {
    Pair step_pair = *it;
    if (step_pair.rule() != Rule::builder_step) continue;
    if (step_pair.inner().empty()) return util::fail(build_error(util::format(decl_msg::kEmptyBuilderStep)));
    Pair step = *step_pair.inner().begin();
    switch (step.rule()) {
      case Rule::builder_where: {
        NIVOREL_ASSIGN_OR_RETURN(auto e, step_expr(step, decl_msg::kMissingWhereExpr));
        filter = std::move(e);
        break;
      }
      case Rule::builder_sum: {
        NIVOREL_ASSIGN_OR_RETURN(auto e, step_expr(step, decl_msg::kMissingSumExpr));
        agg = SumAgg{std::move(e)};
        break;
      }
      case Rule::builder_count:
        agg = CountAgg{};
        break;
      case Rule::builder_avg: {
        NIVOREL_ASSIGN_OR_RETURN(auto e, step_expr(step, decl_msg::kMissingAvgExpr));
        agg = AvgAgg{std::move(e)};
        break;
      }
      case Rule::builder_order: {
        NIVOREL_ASSIGN_OR_RETURN(auto e, step_expr(step, decl_msg::kMissingOrderExpr));
        order = std::move(e);
        break;
      }
      case Rule::builder_fold: {
        NIVOREL_ASSIGN_OR_RETURN(auto fold, read_fold(step, order));
        agg = std::move(fold);
        break;
      }
      default:
        break;
    }
  }

  const bool is_fold = agg && std::holds_alternative<FoldAgg>(*agg);
  if (order && !is_fold) return util::fail(build_error(util::format(decl_msg::kOrderByOnlyWithFold)));
  if (!agg) return util::fail(build_error(util::format(decl_msg::kMissingTerminalAggregate)));

  // label, then where when a filter exists: the leading arguments of every call.
  std::vector<ast::CallArg> args;
  args.reserve(5);
  args.push_back(named("label", ast::ExprAst::var(std::string(*label))));
  if (filter) args.push_back(named("where", std::move(*filter)));

  if (auto* sum = std::get_if<SumAgg>(&*agg)) {
    args.push_back(named("contrib", std::move(sum->contrib)));
    return ast::ExprAst::call("sum_nodes", std::move(args));
  }
  if (std::holds_alternative<CountAgg>(*agg)) return ast::ExprAst::call("count_nodes", std::move(args));
  if (auto* avg = std::get_if<AvgAgg>(&*agg)) {
    std::vector<ast::CallArg> count_args = args;  // equal copies of label and filter
    args.push_back(named("contrib", std::move(avg->contrib)));
    return ast::ExprAst::binary(ast::BinaryOp::Div, ast::ExprAst::call("sum_nodes", std::move(args)),
                                ast::ExprAst::call("count_nodes", std::move(count_args)));
  }
  auto& fold = std::get<FoldAgg>(*agg);
  if (fold.order) args.push_back(named("order_by", std::move(*fold.order)));
  args.push_back(named("init", std::move(fold.init)));
  args.push_back(named("step", std::move(fold.step)));
  return ast::ExprAst::call("fold_nodes", std::move(args));
}

}  // namespace nivorel::parser
