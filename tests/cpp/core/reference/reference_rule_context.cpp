// Variables of rule expressions and the dispatch of the rule built-ins;
// moments, intervals, covariances and structural functions. The
// probabilistic comparisons are in rule_prob_functions.cpp.
#include "reference_rule_context.hpp"

#include <cmath>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::rule_exec {

namespace msg = expr_eval::msg;
using ast::ExprAst;
using ast::FieldParts;
using ast::field_parts;
using ast::first_named;
using builtins::BuiltinId;
using expr_eval::PositionalArgs;

// Locals are searched newest first, then globals newest first, then node bindings, then edge
// bindings. A local shadows a global of the same name.
std::optional<double> RuleExprContext::resolve_var(std::string_view name) const noexcept {
  // A later let of a name replaces an earlier one.
  for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  for (auto it = globals_.rbegin(); it != globals_.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  for (const NodeBinding& b : nodes_) {
    // A node binding yields its numeric id, so a node with id 7 reads as 7.0. Node bindings are
    // searched before edges, so a name bound to both resolves to the node.
    if (b.name == name) return static_cast<double>(b.id.value);
  }
  for (const EdgeBinding& b : edges_) {
    if (b.name == name) return static_cast<double>(b.id.value);
  }
  return std::nullopt;
}

ExecError RuleExprContext::field_access(const ExprAst::Field& field) const {
  // The error is internal, and its message shows the field's target as printed by debug_string.
  return errors::error(errors::Internal, msg::kRuleBareField, ast::debug_string(*field.target));
}

// Only node bindings are searched; locals and globals are not, so a numeric variable cannot stand
// for a node. An unknown name is an internal error.
ExecResult<graph::NodeId> RuleExprContext::resolve_node_var(std::string_view name) const {
  for (const NodeBinding& b : nodes_) {
    if (b.name == name) return b.id;
  }
  return errors::fail(errors::Internal, msg::kUnknownNodeVar, name);
}

ExecResult<graph::EdgeId> RuleExprContext::resolve_edge_var(std::string_view name) const {
  for (const EdgeBinding& b : edges_) {
    if (b.name == name) return b.id;
  }
  return errors::fail(errors::Internal, msg::kUnknownEdgeVar, name);
}

ExecResult<RuleExprContext::NodeField> RuleExprContext::extract_node_field_operand(
    const ExprAst& expr, std::string_view function_name) const {
  // For example, a.x gives the id bound to a with attribute "x". A missing field is reported
  // before a missing node target, and an unbound target fails in resolve_node_var.
  FieldParts parts = field_parts(expr);
  if (parts.field == nullptr) return errors::fail(errors::Validation, msg::kCovNeedsField, function_name);
  if (parts.target == nullptr) return errors::fail(errors::Validation, msg::kCovNeedsNodeVar, function_name);
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(parts.target->name));
  return NodeField{node, parts.field->field};
}

ExecResult<double> RuleExprContext::eval_function(std::string_view name, PositionalArgs positional,
                                                  const std::vector<ast::CallArg>& args,
                                                  const graph::BeliefGraph& graph) const {
  const builtins::Builtin* b = builtins::lookup(name, builtins::Context::Rule);
  // Names absent from the Rule table are internal errors.
  if (b == nullptr) return errors::fail(errors::Internal, msg::kUnknownFunction, name);
  return dispatch(*b, positional, args, graph);
}

ExecResult<double> RuleExprContext::dispatch(const builtins::Builtin& b, PositionalArgs positional,
                                             const std::vector<ast::CallArg>& args,
                                             const graph::BeliefGraph& graph) const {
  const BuiltinId id = b.id;
  const std::string_view name = b.name;
  // This applies only to rows whose refuses_named_first flag is set, and it runs before any
  // per-function check.
  if (b.refuses_named_first && expr_eval::first_arg_is_named(args)) return errors::fail(errors::Internal, msg::kNoNamedArgs, name);
  switch (id) {
    case BuiltinId::E:
    case BuiltinId::Variance:
    case BuiltinId::Stddev:
    case BuiltinId::EffectiveN:
      return eval_moment(b, positional, graph);
    case BuiltinId::Quantile:
      return eval_quantile(positional, args, graph);
    case BuiltinId::CiLo:
    case BuiltinId::CiHi:
      return eval_ci_function(positional, graph, id == BuiltinId::CiLo);
    case BuiltinId::Cov:
    case BuiltinId::Corr:
      return eval_cov(id, name, positional, graph);
    case BuiltinId::Prob:
      return eval_prob(positional, graph);
    case BuiltinId::ProbCorrelated:
      return eval_prob_correlated(positional, args, graph);
    case BuiltinId::Credible:
      return eval_credible(positional, args, graph);
    case BuiltinId::Weight:
      return eval_weight(positional, graph);
    case BuiltinId::Degree:
      return eval_degree(positional, args, graph);
    case BuiltinId::Entropy:
      return eval_entropy(positional, graph);
    case BuiltinId::Winner:
      return eval_winner_function(positional, args, graph);
    case BuiltinId::CountNodes:
    case BuiltinId::SumNodes:
    case BuiltinId::FoldNodes:
    case BuiltinId::AvgDegree:
      // These four fall through to the unknown-function error below.
      break;  // not rule functions: the lookup never yields them here
  }
  return errors::fail(errors::Internal, msg::kUnknownFunction, name);
}

ExecResult<double> RuleExprContext::eval_moment(const builtins::Builtin& b, PositionalArgs positional,
                                                const graph::BeliefGraph& graph) const {
  const BuiltinId id = b.id;
  // Exactly one positional is required: a field on a bound node variable. The count is checked
  // before the shape.
  if (positional.size() != 1) return errors::fail(errors::Internal, msg::kMomentArgCount, b.display);
  FieldParts parts = field_parts(*positional[0]);
  if (parts.field == nullptr) return errors::fail(errors::Internal, msg::kMomentNeedsField, b.display);
  if (parts.target == nullptr) return errors::fail(errors::Internal, msg::kMomentNeedsNodeVar, b.display);
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(parts.target->name));
  const std::string& attr = parts.field->field;
  switch (id) {
    case BuiltinId::E: return graph.expectation(node, attr);
    case BuiltinId::Variance: return graph.variance(node, attr);  // 1 / max(precision, 1e-6)
    case BuiltinId::Stddev: return graph.stddev(node, attr);
    // Only EffectiveN reaches this default from dispatch.
    default: return graph.precision(node, attr);  // effective_n: the stored precision
  }
}

ExecResult<double> RuleExprContext::eval_quantile(PositionalArgs positional,
                                                  const std::vector<ast::CallArg>& args,
                                                  const graph::BeliefGraph& graph) const {
  // quantile refuses a named first argument itself, whatever the row's flag says.
  if (expr_eval::first_arg_is_named(args)) return errors::fail(errors::Internal, msg::kQuantileNamed);
  // At least two positionals are required, and any beyond the second are ignored. Shape errors
  // here are internal, while errors about p are validation errors.
  if (positional.size() < 2) return errors::fail(errors::Internal, msg::kQuantileArgCount);
  // p must be written as a number: a variable, an expression or a negated
  // literal is refused.
  const auto* p = positional[1]->get_if<ExprAst::Number>();
  if (p == nullptr) return errors::fail(errors::Validation, msg::kQuantilePNumeric);
  if (p->value <= 0.0 || p->value >= 1.0) return errors::fail(errors::Validation, msg::kQuantilePRange);
  FieldParts parts = field_parts(*positional[0]);
  if (parts.field == nullptr) return errors::fail(errors::Internal, msg::kQuantileNeedsField);
  if (parts.target == nullptr) return errors::fail(errors::Internal, msg::kQuantileNeedsNodeVar);
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(parts.target->name));
  NIVOREL_ASSIGN_OR_RETURN(double m, graph.expectation(node, parts.field->field));
  NIVOREL_ASSIGN_OR_RETURN(double s, graph.stddev(node, parts.field->field));
  // For example, m 5, s 1 and p 0.5 give 5, since the normal median equals the mean.
  return expr_utils::normal_quantile(m, s, p->value);
}

// A named first argument is refused before this runs (the row's
// named-first facet).
ExecResult<double> RuleExprContext::eval_ci_function(PositionalArgs positional,
                                                     const graph::BeliefGraph& graph,
                                                     bool lower) const {
  // Exactly two positionals are required.
  if (positional.size() != 2) return errors::fail(errors::Internal, msg::kCiArgCount);
  const auto* p = positional[1]->get_if<ExprAst::Number>();
  if (p == nullptr) return errors::fail(errors::Validation, msg::kCiPNumeric);
  // Written so that NaN fails too.
  if (!(p->value > 0.0 && p->value < 1.0)) return errors::fail(errors::Validation, msg::kCiPRange);
  FieldParts parts = field_parts(*positional[0]);
  if (parts.field == nullptr) return errors::fail(errors::Internal, msg::kCiNeedsField);
  if (parts.target == nullptr) return errors::fail(errors::Internal, msg::kCiNeedsNodeVar);
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(parts.target->name));
  NIVOREL_ASSIGN_OR_RETURN(double m, graph.expectation(node, parts.field->field));
  NIVOREL_ASSIGN_OR_RETURN(double s, graph.stddev(node, parts.field->field));
  // p is the central coverage: 0.95 gives z ~= 1.96.
  return expr_utils::normal_interval_bound(m, s, p->value, !lower);
}

ExecResult<double> RuleExprContext::eval_cov(BuiltinId id, std::string_view name,
                                             PositionalArgs positional,
                                             const graph::BeliefGraph& graph) const {
  // Unlike the moments, a wrong count here is a validation error that names the called function.
  if (positional.size() != 2) return errors::fail(errors::Validation, msg::kCovArgCount, name);
  // Both operands are resolved before their nodes are compared, so an unbound variable fails even
  // when the nodes would differ.
  NIVOREL_ASSIGN_OR_RETURN(NodeField a, extract_node_field_operand(*positional[0], name));
  NIVOREL_ASSIGN_OR_RETURN(NodeField b, extract_node_field_operand(*positional[1], name));
  // Attributes of different nodes are independent; nothing is read.
  if (a.node != b.node) return 0.0;
  // Only same-node pairs get here, as in cov(a.x, a.y). corr follows the same path.
  if (id == BuiltinId::Cov) return graph.attr_covariance(a.node, a.attr, b.attr);
  return graph.attr_correlation(a.node, a.attr, b.attr);
}

ExecResult<double> RuleExprContext::eval_weight(PositionalArgs positional,
                                                const graph::BeliefGraph& graph) const {
  // A single bare variable is required, and it is resolved through the edge bindings only.
  if (positional.size() != 1) return errors::fail(errors::Internal, msg::kWeightArgCount);
  const auto* v = positional[0]->get_if<ExprAst::Var>();
  if (v == nullptr) return errors::fail(errors::Internal, msg::kWeightNeedsEdgeVar);
  NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, resolve_edge_var(v->name));
  return graph.edge_weight_expectation(edge);
}

ExecResult<double> RuleExprContext::eval_degree(PositionalArgs positional,
                                                const std::vector<ast::CallArg>& args,
                                                const graph::BeliefGraph& graph) const {
  if (positional.empty()) return errors::fail(errors::Internal, msg::kDegreeMissingNode);
  // Only the first min_prob counts; it is evaluated before the node is
  // checked. Other named arguments are not looked at.
  double min_prob = 0.0;
  // The per-node context lets the last min_prob count, but here the first one does. A failing
  // min_prob is returned unchanged.
  if (const ExprAst* e = first_named(args, "min_prob")) {
    // It is evaluated in this rule context, so it may use locals, globals and rule functions.
    ExecResult<double> v = eval(*e, graph);
    if (!v) return v;
    min_prob = *v;
  }
  const auto* var = positional[0]->get_if<ExprAst::Var>();
  if (var == nullptr) return errors::fail(errors::Internal, msg::kDegreeNeedsNodeVar);
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(var->name));
  // Without a cache the graph is read directly. With a cache, the cache's result and any error it
  // returns are used.
  if (cache_ == nullptr) return static_cast<double>(graph.degree_outgoing(node, min_prob));
  NIVOREL_ASSIGN_OR_RETURN(const std::size_t d, cache_->degree_outgoing(graph, node, min_prob));
  return static_cast<double>(d);
}

ExecResult<double> RuleExprContext::eval_entropy(PositionalArgs positional,
                                                 const graph::BeliefGraph& graph) const {
  if (positional.size() < 2) return errors::fail(errors::Internal, msg::kNeedsNodeAndEdgeType, "entropy");
  const auto* var = positional[0]->get_if<ExprAst::Var>();
  if (var == nullptr) return errors::fail(errors::Internal, msg::kFirstNeedsNodeVar, "entropy");
  const auto* type = positional[1]->get_if<ExprAst::Var>();
  if (type == nullptr) return errors::fail(errors::Internal, msg::kEdgeTypeIdent, "entropy");
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(var->name));
  // With a cache, its result is returned as is, errors included.
  if (cache_ != nullptr) return cache_->entropy(graph, node, type->name);
  const graph::CompetingEdgeGroup* group = graph.get_competing_group(node, type->name);
  // A node without a competing group of that type has entropy 0.
  return group != nullptr ? group->posterior.entropy() : 0.0;
}

ExecResult<double> RuleExprContext::eval_winner_function(PositionalArgs positional,
                                                         const std::vector<ast::CallArg>& args,
                                                         const graph::BeliefGraph& graph) const {
  // At least two positionals are required. epsilon, like min_prob in degree, is evaluated before
  // the positional arguments are checked.
  if (positional.size() < 2) return errors::fail(errors::Internal, msg::kNeedsNodeAndEdgeType, "winner");
  // Only the first epsilon counts, used as given (no range check).
  double epsilon = 0.01;
  if (const ExprAst* e = first_named(args, "epsilon")) {
    ExecResult<double> v = eval(*e, graph);
    if (!v) return v;
    epsilon = *v;
  }
  const auto* var = positional[0]->get_if<ExprAst::Var>();
  if (var == nullptr) return errors::fail(errors::Internal, msg::kFirstNeedsNodeVar, "winner");
  const auto* type = positional[1]->get_if<ExprAst::Var>();
  if (type == nullptr) return errors::fail(errors::Internal, msg::kEdgeTypeIdent, "winner");
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(var->name));
  // The same epsilon and edge-type name go to the cache when one is set, and to the graph
  // otherwise.
  std::optional<graph::NodeId> w = cache_ != nullptr ? cache_->winner(graph, node, type->name, epsilon)
                                                     : graph.winner(node, type->name, epsilon);
  // The winning destination's id as a number; no winner gives -1.
  return w ? static_cast<double>(w->value) : -1.0;
}

}  // namespace nivorel::engine::rule_exec
