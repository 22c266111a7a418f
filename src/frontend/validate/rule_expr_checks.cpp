// Rule expression checks.
//
// The walk keeps its own stack instead of recursing (task_stack.hpp), so a
// tree of any depth is checked in constant native stack and the first
// failure is the one a recursive walk would meet. Checks that a call runs
// after one of its arguments has been walked are pushed as a deferred task
// beneath that argument.
//
// An exists subquery sees its pattern's variables only inside its own where
// clause: entering adds them to a count of extra names, and a matching exit
// task removes them again once the where clause has been walked.
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/builtins/builtin_table.hpp"
#include "frontend/validate/builtin_calls.hpp"
#include "frontend/validate/messages.hpp"
#include "frontend/validate/rule_scope.hpp"
#include "frontend/validate/task_stack.hpp"

namespace nivorel::validate {

RuleScope RuleScope::from_patterns(const std::vector<ast::PatternItem>& patterns) {
  RuleScope scope;
  for (const ast::PatternItem& p : patterns) {
    scope.node_vars.insert(p.src.var);
    scope.node_vars.insert(p.dst.var);
    scope.edge_vars.insert(p.edge.var);
  }
  return scope;
}

namespace {

using ast::ExprAst;

class RuleExprWalker {
 public:
  RuleExprWalker(const RuleScope& scope, const errors::ValidationContext& context,
                 std::optional<errors::SourceRange> span)
      : scope_(scope), context_(context), span_(span) {}

  CheckResult run(const ExprAst& root, bool allow_exists) {
    return stack_.run(visit_task(root, allow_exists), [&](const Task& task) { return step(task); });
  }

 private:
  enum class TaskKind : std::uint8_t { Visit, ExitExists, Shape };
  struct Task {
    TaskKind kind;
    bool allow_exists;
    const ExprAst* expr;              // Visit, Shape: the expression
    const ast::PatternItem* pattern;  // ExitExists
    const builtins::Param* param;     // Shape: the parameter whose shape `expr` must have
  };

  using NameCounts = std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>>;

  static Task visit_task(const ExprAst& e, bool allow_exists) {
    return Task{TaskKind::Visit, allow_exists, &e, nullptr, nullptr};
  }
  void push_visit(const ExprAst& e, bool allow_exists) { stack_.push(visit_task(e, allow_exists)); }

  errors::FrontendError fail(std::string message) const {
    return validation_error(std::move(message), context_, span_);
  }
  util::Result<void, errors::FrontendError> failure(std::string message) const {
    return util::fail(fail(std::move(message)));
  }

  static bool counted(const NameCounts& counts, std::string_view name) {
    auto it = counts.find(name);
    return it != counts.end() && it->second > 0;
  }
  bool is_node_var(std::string_view name) const {
    return contains(scope_.node_vars, name) || counted(extra_nodes_, name);
  }
  bool is_edge_var(std::string_view name) const {
    return contains(scope_.edge_vars, name) || counted(extra_edges_, name);
  }
  ShapeNames shape_names() const {
    return ShapeNames{
        [](const void* self, std::string_view n) { return static_cast<const RuleExprWalker*>(self)->is_node_var(n); },
        [](const void* self, std::string_view n) { return static_cast<const RuleExprWalker*>(self)->is_edge_var(n); },
        this};
  }

  CheckResult step(const Task& task) {
    switch (task.kind) {
      case TaskKind::Visit:
        return visit(*task.expr, task.allow_exists);
      case TaskKind::ExitExists: {
        const ast::PatternItem& p = *task.pattern;
        --extra_nodes_[p.src.var];
        --extra_nodes_[p.dst.var];
        --extra_edges_[p.edge.var];
        return {};
      }
      case TaskKind::Shape:
        if (auto message = check_shape(*task.param, *task.expr, shape_names())) return failure(std::move(*message));
        return {};
    }
    return {};
  }

  CheckResult visit(const ExprAst& start, bool allow_exists) {
    const ExprAst* e = &start;
    // A unary operator is transparent: its operand is checked instead.
    while (const auto* u = e->get_if<ExprAst::Unary>()) e = u->expr.get();

    switch (e->kind()) {
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
      case ExprAst::Kind::Unary:  // not reached: unwrapped above
        return {};
      case ExprAst::Kind::Var: {
        const std::string& name = e->as<ExprAst::Var>().name;
        if (contains(scope_.let_vars, name) || is_node_var(name) || is_edge_var(name)) return {};
        return failure(util::format(msg::kUnknownVariable, name));
      }
      case ExprAst::Kind::Field:
        return failure(util::format(msg::kBareFieldInRule));
      case ExprAst::Kind::Call: {
        const auto& c = e->as<ExprAst::Call>();
        return check_call(c.name, c.args);
      }
      case ExprAst::Kind::Binary: {
        const auto& b = e->as<ExprAst::Binary>();
        push_visit(*b.right, allow_exists);
        push_visit(*b.left, allow_exists);
        return {};
      }
      case ExprAst::Kind::Exists: {
        if (!allow_exists) return failure(util::format(msg::kExistsOnlyInWhere));
        const auto& x = e->as<ExprAst::Exists>();
        ++extra_nodes_[x.pattern->src.var];
        ++extra_nodes_[x.pattern->dst.var];
        ++extra_edges_[x.pattern->edge.var];
        stack_.push(Task{TaskKind::ExitExists, false, nullptr, x.pattern.get(), nullptr});
        if (x.where_expr) push_visit(**x.where_expr, true);
        return {};
      }
    }
    return {};
  }

  // A call of a rule built-in runs the table's checks; any other call has
  // its arguments checked as rule expressions, in source order. Arguments
  // never allow exists.
  CheckResult check_call(const std::string& name, const std::vector<ast::CallArg>& args) {
    const builtins::Builtin* builtin = builtins::lookup(name, builtins::Context::Rule);
    if (builtin == nullptr) {
      for (auto it = args.rbegin(); it != args.rend(); ++it) push_visit(it->expr(), false);
      return {};
    }
    auto steps = plan_builtin_call(*builtin, split_args(args), args);
    if (!steps) return failure(std::move(steps).error());
    stack_.push_call_steps(
        *steps, [](const CallStep& step) { return visit_task(*step.expr, false); },
        [](const CallStep& step) { return Task{TaskKind::Shape, false, step.expr, nullptr, step.param}; });
    return {};
  }

  const RuleScope& scope_;
  const errors::ValidationContext& context_;
  std::optional<errors::SourceRange> span_;
  NameCounts extra_nodes_;
  NameCounts extra_edges_;
  TaskStack<Task> stack_;
};

}  // namespace

CheckResult validate_rule_expr(const ast::ExprAst& expr, const RuleScope& scope, bool allow_exists,
                               const errors::ValidationContext& context,
                               std::optional<errors::SourceRange> span) {
  return RuleExprWalker(scope, context, span).run(expr, allow_exists);
}

}  // namespace nivorel::validate
