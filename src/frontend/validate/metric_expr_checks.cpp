// Metric expression checks and prune predicate checks.
//
// Both walks keep their own stack instead of recursing (any tree depth runs
// in constant native stack) and visit the tree depth-first in source order,
// so the first failure reported is the one a recursive walk would meet.
#include "frontend/validate/metric_expr_checks.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/validate/messages.hpp"

namespace nivorel::validate {

namespace {

using ast::ExprAst;

// How one part of a builder call is checked.
enum class PartCheck : std::uint8_t { Identifier, NodeLevel, FlowLevel, FoldStep, NumberLiteral };

struct BuilderPart {
  std::string_view name;
  std::size_t place;  // 1-based position among the positional arguments; 0: named only
  bool required;
  PartCheck check;
};

struct BuilderSpec {
  std::string_view name;
  std::array<BuilderPart, 5> parts;
  std::size_t part_count;
};

// Parts in the order their checks run; the missing-part checks come first
// and follow the same order.
constexpr std::array<BuilderSpec, 4> kBuilders{{
    {"count_nodes",
     {{{"label", 1, true, PartCheck::Identifier}, {"where", 2, false, PartCheck::NodeLevel}}},
     2},
    {"sum_nodes",
     {{{"label", 1, true, PartCheck::Identifier},
       {"where", 2, false, PartCheck::NodeLevel},
       {"contrib", 3, true, PartCheck::NodeLevel}}},
     3},
    {"avg_degree",
     {{{"label", 1, true, PartCheck::Identifier},
       {"edge_type", 2, true, PartCheck::Identifier},
       {"min_prob", 0, false, PartCheck::NumberLiteral}}},
     3},
    {"fold_nodes",
     {{{"label", 1, true, PartCheck::Identifier},
       {"where", 2, false, PartCheck::NodeLevel},
       {"order_by", 3, false, PartCheck::NodeLevel},
       {"init", 4, true, PartCheck::FlowLevel},
       {"step", 5, true, PartCheck::FoldStep}}},
     5},
}};

const BuilderSpec* find_builder(std::string_view name) {
  for (const BuilderSpec& b : kBuilders) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// A part is found by name first, then by its place among the positional arguments.
const ExprAst* find_part(const BuilderPart& part, const ArgNames& args) {
  if (const ExprAst* e = args.get(part.name)) return e;
  if (part.place != 0 && args.positional.size() >= part.place) return args.positional[part.place - 1];
  return nullptr;
}

MetricFlags flags_for(PartCheck check) {
  switch (check) {
    case PartCheck::Identifier:
      return MetricFlags{false, false, true};
    case PartCheck::NodeLevel:
      return MetricFlags{true, false, false};
    case PartCheck::FoldStep:
      return MetricFlags{true, true, false};
    case PartCheck::FlowLevel:
    case PartCheck::NumberLiteral:
      break;
  }
  return MetricFlags{};
}

bool is_node_var(const ExprAst& e) {
  const auto* v = e.get_if<ExprAst::Var>();
  return v != nullptr && v->name == "node";
}

class MetricExprWalker {
 public:
  MetricExprWalker(const NameSet& metric_vars, const errors::ValidationContext& context,
                   std::optional<errors::SourceRange> span)
      : metric_vars_(metric_vars), context_(context), span_(span) {}

  CheckResult run(const ExprAst& root, MetricFlags flags) {
    push_visit(root, flags);
    while (!stack_.empty()) {
      const Task task = stack_.back();
      stack_.pop_back();
      NIVOREL_TRY(task.require_number ? require_number(*task.expr, *task.message) : visit(*task.expr, task.flags));
    }
    return {};
  }

 private:
  struct Task {
    const ExprAst* expr;
    MetricFlags flags;
    bool require_number;       // a deferred check that `expr` is a number literal
    const util::Message<0>* message;  // its failure message
  };

  void push_visit(const ExprAst& e, MetricFlags flags) { stack_.push_back(Task{&e, flags, false, nullptr}); }

  CheckResult failure(std::string message) const {
    return util::fail(validation_error(std::move(message), context_, span_));
  }

  CheckResult require_number(const ExprAst& e, const util::Message<0>& message) const {
    if (e.is<ExprAst::Number>()) return {};
    return failure(util::format(message));
  }

  CheckResult visit(const ExprAst& e, MetricFlags flags) {
    switch (e.kind()) {
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
        return {};
      case ExprAst::Kind::Var: {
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
    flags.node_level = false;
    for (auto it = args.rbegin(); it != args.rend(); ++it) push_visit(it->expr(), flags);
  }

  CheckResult check_node_field_arg(const ExprAst& e) const {
    if (const auto* f = e.get_if<ExprAst::Field>()) {
      if (is_node_var(*f->target)) return {};
      return failure(util::format(msg::kNodeFieldWithNode));
    }
    return failure(util::format(msg::kNodeFieldExpr));
  }

  CheckResult check_builder(const BuilderSpec& spec, const ArgNames& a) {
    if (auto missing = missing_builder_argument(spec.name, a)) return failure(std::move(*missing));
    // Queue the present parts so they are checked in the listed order.
    for (std::size_t i = spec.part_count; i-- > 0;) {
      const BuilderPart& part = spec.parts[i];
      const ExprAst* e = find_part(part, a);
      if (e == nullptr) continue;
      if (part.check == PartCheck::NumberLiteral) {
        stack_.push_back(Task{e, MetricFlags{}, true, &msg::kAvgDegreeMinProb});
      } else {
        push_visit(*e, flags_for(part.check));
      }
    }
    return {};
  }

  CheckResult check_call(const std::string& name, const std::vector<ast::CallArg>& args, MetricFlags flags) {
    const ArgNames a = split_args(args);
    if (const BuilderSpec* spec = find_builder(name)) return check_builder(*spec, a);

    if (!flags.node_level) {
      push_plain_arguments(args, flags);
      return {};
    }
    if (name == "E" || name == "variance" || name == "stddev" || name == "effective_n") {
      if (a.positional.size() != 1 || !a.named.empty()) {
        return failure(util::format(msg::kNodeFnOnePositional, name));
      }
      return check_node_field_arg(*a.positional[0]);
    }
    if (name == "quantile" || name == "ci_lo" || name == "ci_hi") {
      // Named arguments are neither counted nor examined here.
      if (a.positional.size() != 2) return failure(util::format(msg::kNodeQuantileArgs, name));
      if (CheckResult r = check_node_field_arg(*a.positional[0]); !r) return r;
      if (!a.positional[1]->is<ExprAst::Number>()) return failure(util::format(msg::kPMustBeNumeric, name));
      return {};
    }
    if (name == "degree") {
      if (a.positional.empty() || !is_node_var(*a.positional[0])) {
        return failure(util::format(msg::kMetricDegreeFirst));
      }
      const MetricFlags inner{flags.node_level, flags.value_allowed, false};
      std::vector<const ExprAst*> rest(a.positional.begin() + 1, a.positional.end());
      for (const ast::CallArg::Named* n : a.named_in_source_order(args)) rest.push_back(&n->value);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) push_visit(**it, inner);
      return {};
    }
    if (name == "entropy") {
      if (a.positional.size() < 2) return failure(util::format(msg::kMetricEntropyArgs));
      if (!is_node_var(*a.positional[0])) return failure(util::format(msg::kMetricEntropyFirst));
      if (!a.positional[1]->is<ExprAst::Var>()) return failure(util::format(msg::kMetricEntropyEdgeType));
      return {};
    }
    return failure(util::format(msg::kUnsupportedNodeFn, name));
  }

  const NameSet& metric_vars_;
  const errors::ValidationContext& context_;
  std::optional<errors::SourceRange> span_;
  std::vector<Task> stack_;
};

}  // namespace

bool is_metric_builder(std::string_view name) { return find_builder(name) != nullptr; }

std::optional<std::string> missing_builder_argument(std::string_view name, const ArgNames& args) {
  const BuilderSpec* spec = find_builder(name);
  if (spec == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < spec->part_count; ++i) {
    const BuilderPart& part = spec->parts[i];
    if (part.required && find_part(part, args) == nullptr) {
      return util::format(msg::kBuilderMissingPart, spec->name, part.name);
    }
  }
  return std::nullopt;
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
  std::vector<const ExprAst*> stack{&predicate};
  while (!stack.empty()) {
    const ExprAst& e = *stack.back();
    stack.pop_back();
    switch (e.kind()) {
      case ExprAst::Kind::Field:
        stack.push_back(e.as<ExprAst::Field>().target.get());
        break;
      case ExprAst::Kind::Call: {
        const auto& c = e.as<ExprAst::Call>();
        if (c.name == "prob" || c.name == "weight") {
          const ArgNames a = split_args(c.args);
          if (a.positional.size() != 1 || !a.named.empty()) {
            return util::fail(validation_error(util::format(msg::kPruneOnePositional, c.name), context, span));
          }
          const auto* v = a.positional[0]->get_if<ExprAst::Var>();
          if (v == nullptr || v->name != "edge") {
            return util::fail(validation_error(util::format(msg::kPruneArgMustBeEdge, c.name), context, span));
          }
        }
        for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) stack.push_back(&it->expr());
        break;
      }
      case ExprAst::Kind::Unary:
        stack.push_back(e.as<ExprAst::Unary>().expr.get());
        break;
      case ExprAst::Kind::Binary: {
        const auto& b = e.as<ExprAst::Binary>();
        stack.push_back(b.right.get());
        stack.push_back(b.left.get());
        break;
      }
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
      case ExprAst::Kind::Var:
      case ExprAst::Kind::Exists:
        break;
    }
  }
  return {};
}

}  // namespace nivorel::validate
