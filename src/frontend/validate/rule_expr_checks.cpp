// Rule expression checks.
//
// The walk keeps its own stack instead of recursing, so a tree of any depth
// is checked in constant native stack. Tasks are popped depth-first in
// source order (children pushed right to left), which reports the same first
// failure as a recursive walk would. Checks that a call runs after one of
// its arguments has been walked are pushed as a deferred task beneath that
// argument.
//
// An exists subquery sees its pattern's variables only inside its own where
// clause: entering adds them to a count of extra names, and a matching exit
// task removes them again once the where clause has been walked.
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/validate/messages.hpp"
#include "frontend/validate/rule_scope.hpp"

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

bool is_comparison(ast::BinaryOp op) {
  return op == ast::BinaryOp::Lt || op == ast::BinaryOp::Le || op == ast::BinaryOp::Gt ||
         op == ast::BinaryOp::Ge;
}

class RuleExprWalker {
 public:
  RuleExprWalker(const RuleScope& scope, const errors::ValidationContext& context,
                 std::optional<errors::SourceRange> span)
      : scope_(scope), context_(context), span_(span) {}

  CheckResult run(const ExprAst& root, bool allow_exists) {
    push_visit(root, allow_exists);
    while (!stack_.empty()) {
      const Task task = stack_.back();
      stack_.pop_back();
      NIVOREL_TRY(step(task));
    }
    return {};
  }

 private:
  enum class TaskKind : std::uint8_t { Visit, ExitExists, FinishProbCorrelated, FinishCredible };
  struct Task {
    TaskKind kind;
    bool allow_exists;
    const ExprAst* expr;              // Visit, Finish*: the expression
    const ast::PatternItem* pattern;  // ExitExists
  };

  using NameCounts = std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>>;

  void push_visit(const ExprAst& e, bool allow_exists) {
    stack_.push_back(Task{TaskKind::Visit, allow_exists, &e, nullptr});
  }
  void push_deferred(TaskKind kind, const ExprAst& e) { stack_.push_back(Task{kind, false, &e, nullptr}); }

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
  bool is_node_var_expr(const ExprAst& e) const {
    const auto* v = e.get_if<ExprAst::Var>();
    return v != nullptr && is_node_var(v->name);
  }
  bool is_edge_var_expr(const ExprAst& e) const {
    const auto* v = e.get_if<ExprAst::Var>();
    return v != nullptr && is_edge_var(v->name);
  }
  // NodeVar.attr: a field access on a variable naming a node variable.
  bool is_node_field(const ExprAst& e) const {
    const auto* f = e.get_if<ExprAst::Field>();
    return f != nullptr && is_node_var_expr(*f->target);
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
      case TaskKind::FinishProbCorrelated:
        return finish_prob_correlated(*task.expr);
      case TaskKind::FinishCredible:
        return finish_credible(*task.expr);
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
        ++extra_nodes_[x.pattern.src.var];
        ++extra_nodes_[x.pattern.dst.var];
        ++extra_edges_[x.pattern.edge.var];
        stack_.push_back(Task{TaskKind::ExitExists, false, nullptr, &x.pattern});
        if (x.where_expr) push_visit(**x.where_expr, true);
        return {};
      }
    }
    return {};
  }

  // Queues `exprs` as rule expressions (exists not allowed) so that they are
  // walked in the order given.
  void push_in_order(const std::vector<const ExprAst*>& exprs) {
    for (auto it = exprs.rbegin(); it != exprs.rend(); ++it) push_visit(**it, false);
  }

  CheckResult check_node_field_expr(const ExprAst& e, std::string_view display) const {
    if (is_node_field(e)) return {};
    if (e.is<ExprAst::Field>()) return failure(util::format(msg::kMustBeNodeVarAttr, display));
    return failure(util::format(msg::kMustBeFieldAccess, display));
  }

  CheckResult check_node_field_arg(std::string_view display, const ArgNames& a) const {
    if (a.positional.size() == 1 && a.named.empty()) return check_node_field_expr(*a.positional[0], display);
    return failure(util::format(msg::kExpectedSinglePositional, display));
  }

  // One side of a comparison inside prob, prob_correlated or credible.
  CheckResult check_prob_operand(const ExprAst& e) const {
    if (e.is<ExprAst::Number>()) return {};
    if (const auto* f = e.get_if<ExprAst::Field>()) {
      if (is_node_var_expr(*f->target)) return {};
      return failure(util::format(msg::kProbOperandNotNodeVar));
    }
    return failure(util::format(msg::kProbOperandForm));
  }

  CheckResult check_comparison_sides(const ExprAst::Binary& b) const {
    if (CheckResult r = check_prob_operand(*b.left); !r) return r;
    return check_prob_operand(*b.right);
  }

  // The first named argument whose name is not accepted, in source order.
  static const ast::CallArg::Named* first_unknown_named(const std::vector<ast::CallArg>& args,
                                                        std::string_view ok1, std::string_view ok2) {
    for (const ast::CallArg& arg : args) {
      const auto* n = arg.get_if<ast::CallArg::Named>();
      if (n != nullptr && n->name != ok1 && n->name != ok2) return n;
    }
    return nullptr;
  }

  CheckResult finish_prob_correlated(const ExprAst& arg) const {
    const auto* b = arg.get_if<ExprAst::Binary>();
    if (b == nullptr) return failure(util::format(msg::kProbCorrNotComparison));
    if (!is_comparison(b->op)) return failure(util::format(msg::kProbCorrComparisonOnly));
    return check_comparison_sides(*b);
  }

  CheckResult finish_credible(const ExprAst& arg) const {
    if (const auto* b = arg.get_if<ExprAst::Binary>()) {
      if (!is_comparison(b->op)) return failure(util::format(msg::kCredibleComparisonOnly));
      return check_comparison_sides(*b);
    }
    if (is_edge_var_expr(arg)) return {};
    return failure(util::format(msg::kCredibleForm));
  }

  CheckResult check_call(const std::string& name, const std::vector<ast::CallArg>& args) {
    const ArgNames a = split_args(args);

    if (name == "E") return check_node_field_arg("E[]", a);
    if (name == "variance" || name == "stddev" || name == "effective_n") {
      return check_node_field_arg(name + "()", a);
    }
    if (name == "quantile" || name == "ci_lo" || name == "ci_hi") {
      if (a.positional.size() != 2 || !a.named.empty()) {
        return failure(util::format(msg::kQuantileArgCount, name));
      }
      if (CheckResult r = check_node_field_expr(*a.positional[0], name); !r) return r;
      if (!a.positional[1]->is<ExprAst::Number>()) return failure(util::format(msg::kPMustBeNumeric, name));
      return {};
    }
    if (name == "cov" || name == "corr") {
      if (a.positional.size() != 2 || !a.named.empty()) {
        return failure(util::format(msg::kCovArgCount, name));
      }
      if (CheckResult r = check_node_field_expr(*a.positional[0], name); !r) return r;
      return check_node_field_expr(*a.positional[1], name);
    }
    if (name == "prob") {
      if (a.positional.size() != 1 || !a.named.empty()) return failure(util::format(msg::kProbArgCount));
      const ExprAst& arg = *a.positional[0];
      if (arg.is<ExprAst::Var>()) {
        if (is_edge_var_expr(arg)) return {};
        return failure(util::format(msg::kProbMustBeEdgeVar));
      }
      if (const auto* b = arg.get_if<ExprAst::Binary>()) {
        if (!is_comparison(b->op)) return failure(util::format(msg::kProbComparisonOnly));
        return check_comparison_sides(*b);
      }
      return failure(util::format(msg::kProbMustBeEdgeVar));
    }
    if (name == "prob_correlated") {
      if (a.positional.size() != 1) return failure(util::format(msg::kProbCorrArgCount));
      if (const auto* n = first_unknown_named(args, "rho", "rho")) {
        return failure(util::format(msg::kProbCorrUnknownNamed, n->name));
      }
      push_deferred(TaskKind::FinishProbCorrelated, *a.positional[0]);
      if (const ExprAst* rho = a.get("rho")) push_visit(*rho, false);
      return {};
    }
    if (name == "credible") {
      if (a.positional.size() != 1) return failure(util::format(msg::kCredibleArgCount));
      if (const auto* n = first_unknown_named(args, "p", "rho")) {
        return failure(util::format(msg::kCredibleUnknownNamed, n->name));
      }
      push_deferred(TaskKind::FinishCredible, *a.positional[0]);
      if (const ExprAst* rho = a.get("rho")) push_visit(*rho, false);
      if (const ExprAst* p = a.get("p")) push_visit(*p, false);
      return {};
    }
    if (name == "weight") {
      if (a.positional.size() != 1 || !a.named.empty()) return failure(util::format(msg::kWeightArgCount));
      if (is_edge_var_expr(*a.positional[0])) return {};
      return failure(util::format(msg::kWeightMustBeEdgeVar));
    }
    if (name == "degree") {
      if (a.positional.empty()) return failure(util::format(msg::kDegreeMissingNode));
      if (!is_node_var_expr(*a.positional[0])) return failure(util::format(msg::kDegreeFirstNodeVar));
      push_in_order(further_arguments(a, args, 1));
      return {};
    }
    if (name == "winner" || name == "entropy") {
      if (a.positional.size() < 2) return failure(util::format(msg::kNeedsNodeAndEdgeType, name));
      if (!is_node_var_expr(*a.positional[0])) return failure(util::format(msg::kFirstMustBeNodeVar, name));
      if (!a.positional[1]->is<ExprAst::Var>()) return failure(util::format(msg::kEdgeTypeMustBeIdent, name));
      push_in_order(further_arguments(a, args, 2));
      return {};
    }
    // Any other function: its arguments are plain rule expressions, in source order.
    std::vector<const ExprAst*> all;
    all.reserve(args.size());
    for (const ast::CallArg& arg : args) all.push_back(&arg.expr());
    push_in_order(all);
    return {};
  }

  // The positional arguments from `first` on, then the named values, each
  // group in source order.
  static std::vector<const ExprAst*> further_arguments(const ArgNames& a, const std::vector<ast::CallArg>& args,
                                                       std::size_t first) {
    std::vector<const ExprAst*> out(a.positional.begin() + static_cast<std::ptrdiff_t>(first), a.positional.end());
    for (const ast::CallArg::Named* n : a.named_in_source_order(args)) out.push_back(&n->value);
    return out;
  }

  const RuleScope& scope_;
  const errors::ValidationContext& context_;
  std::optional<errors::SourceRange> span_;
  NameCounts extra_nodes_;
  NameCounts extra_edges_;
  std::vector<Task> stack_;
};

}  // namespace

CheckResult validate_rule_expr(const ast::ExprAst& expr, const RuleScope& scope, bool allow_exists,
                               const errors::ValidationContext& context,
                               std::optional<errors::SourceRange> span) {
  return RuleExprWalker(scope, context, span).run(expr, allow_exists);
}

}  // namespace nivorel::validate
