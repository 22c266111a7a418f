// Metric expression checks and prune predicate checks.
//
// Both walks keep their own stack instead of recursing (any tree depth runs
// in constant native stack, task_stack.hpp) and visit the tree depth-first
// in source order, so the first failure reported is the one a recursive
// walk would meet.
#include "frontend/validate/metric_expr_checks.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/builtins/builtin_table.hpp"
#include "frontend/validate/builtin_calls.hpp"
#include "frontend/validate/messages.hpp"
#include "frontend/validate/task_stack.hpp"

namespace nivorel::validate {

namespace {

using ast::ExprAst;

// Flags of an expression walked at `level` from a call at `outer` flags.
MetricFlags flags_for(const CallStep& step, MetricFlags outer) {
  // An identifier step gets only identifier_arg, under which any bare name passes. Same keeps the
  // caller's node_level and value_allowed but never passes identifier_arg on. Node sets node level
  // without value, and NodeWithValue also allows value. Flow falls through to all flags off, the
  // state a flow metric starts in.
  if (step.identifier) return MetricFlags{false, false, true};
  switch (step.level) {
    case builtins::Level::Same:
      return MetricFlags{outer.node_level, outer.value_allowed, false};
    case builtins::Level::Node:
      return MetricFlags{true, false, false};
    case builtins::Level::NodeWithValue:
      return MetricFlags{true, true, false};
    case builtins::Level::Flow:
      break;
  }
  return MetricFlags{};
}

// Only a MetricFlow built-in of Parts arity counts as a builder. Any other name yields null, which
// both is_metric_builder and missing_builder_argument rely on.
const builtins::Builtin* find_builder(std::string_view name) {
  const builtins::Builtin* b = builtins::lookup(name, builtins::Context::MetricFlow);
  return b != nullptr && b->arity == builtins::Arity::Parts ? b : nullptr;
}

class MetricExprWalker {
 public:
  MetricExprWalker(const NameSet& metric_vars, const errors::ValidationContext& context,
                   std::optional<errors::SourceRange> span)
      : metric_vars_(metric_vars), context_(context), span_(span) {}

  CheckResult run(const ExprAst& root, MetricFlags flags) {
    return stack_.run(Task{&root, flags, nullptr}, [&](const Task& task) {
      // A task with a shape is a deferred shape check queued by a built-in call; any other task is
      // a visit under its own flags.
      return task.shape != nullptr ? check_arg_shape(*task.shape, *task.expr) : visit(*task.expr, task.flags);
    });
  }

 private:
  struct Task {
    const ExprAst* expr;
    MetricFlags flags;
    const builtins::Param* shape;  // a deferred check that `expr` has this parameter's shape
  };

  void push_visit(const ExprAst& e, MetricFlags flags) { stack_.push(Task{&e, flags, nullptr}); }

  CheckResult failure(std::string message) const {
    return util::fail(validation_error(std::move(message), context_, span_));
  }

  // Only the literal name node counts as a node, and no name counts as an edge. Neither predicate
  // reads state, so the self pointer is null.
  static ShapeNames shape_names() {
    return ShapeNames{[](const void*, std::string_view n) { return n == "node"; },
                      [](const void*, std::string_view) { return false; }, nullptr};
  }

  CheckResult check_arg_shape(const builtins::Param& param, const ExprAst& e) const {
    if (auto message = check_shape(param, e, shape_names())) return failure(std::move(*message));
    return {};
  }

  CheckResult visit(const ExprAst& e, MetricFlags flags) {
    switch (e.kind()) {
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
        return {};
      case ExprAst::Kind::Var: {
        // The order matters: an identifier argument accepts any name, and node is refused bare
        // even if a metric variable shares it. Value is settled by value_allowed before the metric
        // variables are searched.
        if (flags.identifier_arg) return {};
        const std::string& name = e.as<ExprAst::Var>().name;
        if (name == "node") return failure(util::format(msg::kBareNodeVar));
        if (name == "value") {
          if (flags.value_allowed) return {};
          return failure(util::format(msg::kValueOutsideFold));
        }
        if (contains(metric_vars_, name)) return {};
        return failure(util::format(msg::kUnknownMetricVariable, name));
      }
      case ExprAst::Kind::Field:
        return failure(util::format(msg::kBareFieldInMetric));
      case ExprAst::Kind::Call: {
        const auto& c = e.as<ExprAst::Call>();
        return check_call(c.name, c.args, flags);
      }
      case ExprAst::Kind::Unary:
        push_visit(*e.as<ExprAst::Unary>().expr, flags);
        return {};
      case ExprAst::Kind::Binary: {
        const auto& b = e.as<ExprAst::Binary>();
        // Right goes on the stack first, so left is popped and checked first, in source order.
        push_visit(*b.right, flags);
        push_visit(*b.left, flags);
        return {};
      }
      case ExprAst::Kind::Exists:
        return failure(util::format(msg::kExistsInMetric));
    }
    return {};
  }

  // Queues every argument, positional and named, in source order.
  void push_plain_arguments(const std::vector<ast::CallArg>& args, MetricFlags flags) {
    // Arguments of a call that is no built-in leave node level. A call nested in them is therefore
    // not looked up as a node function and is not refused as unknown, while value_allowed carries
    // over.
    flags.node_level = false;
    for (auto it = args.rbegin(); it != args.rend(); ++it) push_visit(it->expr(), flags);
  }

  // Aggregations are checked by their parts wherever they stand; the other
  // built-ins only at node level. Off node level, any other call's
  // arguments are plain metric expressions; at node level it is refused.
  CheckResult check_call(const std::string& name, const std::vector<ast::CallArg>& args, MetricFlags flags) {
    const builtins::Builtin* builtin = find_builder(name);
    // Builders are found at any level, and node functions only at node level. For example, foo(x)
    // in a flow metric finds nothing, so only x is checked and it must be a metric variable; at
    // node level the same call fails as unsupported.
    if (builtin == nullptr && flags.node_level) builtin = builtins::lookup(name, builtins::Context::MetricNode);
    if (builtin == nullptr) {
      if (flags.node_level) return failure(util::format(msg::kUnsupportedNodeFn, name));
      push_plain_arguments(args, flags);
      return {};
    }
    auto steps = plan_builtin_call(*builtin, split_args(args), args);
    // A planning error is returned before any argument of the call is walked.
    if (!steps) return failure(std::move(steps).error());
    // Visit steps take flags derived by flags_for from this call's flags. Shape steps become
    // deferred checks against their parameter, and their flags are never read.
    stack_.push_call_steps(
        *steps, [&](const CallStep& step) { return Task{step.expr, flags_for(step, flags), nullptr}; },
        [](const CallStep& step) { return Task{step.expr, MetricFlags{}, step.param}; });
    return {};
  }

  const NameSet& metric_vars_;
  const errors::ValidationContext& context_;
  std::optional<errors::SourceRange> span_;
  TaskStack<Task> stack_;
};

// A prune built-in takes the edge under test: its count and shapes are
// checked; its arguments are then visited like every other sub-expression.
std::optional<std::string> check_prune_call(const builtins::Builtin& builtin,
                                            const std::vector<ast::CallArg>& args) {
  auto steps = plan_builtin_call(builtin, split_args(args), args);
  if (!steps) return std::move(steps).error();
  const ShapeNames names{[](const void*, std::string_view) { return false; },
                         [](const void*, std::string_view n) { return n == "edge"; }, nullptr};
  // Only shape steps are checked here, with edge as the one edge name and no node names. Visit
  // steps are skipped because the caller walks every argument itself.
  for (const CallStep& step : *steps) {
    if (step.kind != CallStep::Kind::Shape) continue;
    if (auto message = check_shape(*step.param, *step.expr, names)) return message;
  }
  return std::nullopt;
}

}  // namespace

bool is_metric_builder(std::string_view name) { return find_builder(name) != nullptr; }

std::optional<std::string> missing_builder_argument(std::string_view name, const ArgNames& args) {
  const builtins::Builtin* builder = find_builder(name);
  // A name that is not a builder yields no message, so an unknown name never reports a missing
  // argument.
  if (builder == nullptr) return std::nullopt;
  return missing_part(*builder, args);
}

CheckResult validate_metric_expr_scoped(const ast::ExprAst& expr, const NameSet& metric_vars, MetricFlags flags,
                                        const errors::ValidationContext& context,
                                        std::optional<errors::SourceRange> span) {
  return MetricExprWalker(metric_vars, context, span).run(expr, flags);
}

CheckResult validate_prune_predicate_with_ctx(const ast::ExprAst& predicate,
                                              const errors::ValidationContext& context,
                                              std::optional<errors::SourceRange> span) {
  // Pre-order walk; only `prob` and `weight` calls are examined. Exists
  // subqueries are not entered.
  TaskStack<const ExprAst*> stack;
  // Unlike the metric walk, any variable passes and a field's target is walked. Every call's
  // arguments are walked, pushed last first so they run in source order, but only a Prune built-in
  // has its shapes checked first.
  return stack.run(&predicate, [&](const ExprAst* e) -> CheckResult {
    switch (e->kind()) {
      case ExprAst::Kind::Field:
        stack.push(e->as<ExprAst::Field>().target.get());
        break;
      case ExprAst::Kind::Call: {
        const auto& c = e->as<ExprAst::Call>();
        if (const builtins::Builtin* builtin = builtins::lookup(c.name, builtins::Context::Prune)) {
          if (auto message = check_prune_call(*builtin, c.args)) {
            return util::fail(validation_error(std::move(*message), context, span));
          }
        }
        for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) stack.push(&it->expr());
        break;
      }
      case ExprAst::Kind::Unary:
        stack.push(e->as<ExprAst::Unary>().expr.get());
        break;
      case ExprAst::Kind::Binary: {
        const auto& b = e->as<ExprAst::Binary>();
        stack.push(b.right.get());
        stack.push(b.left.get());
        break;
      }
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
      case ExprAst::Kind::Var:
      case ExprAst::Kind::Exists:
        break;
    }
    return {};
  });
}

}  // namespace nivorel::validate
