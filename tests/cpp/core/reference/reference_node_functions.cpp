// The reference context of per-node metric expressions. Every function
// reads the context's node; argument checks run in a fixed order and the
// first failing one is reported.
#include <string>
#include <string_view>

#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/messages.hpp"
#include "reference_contexts.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::metrics {

namespace {

using errors::ExecResult;
using expr_eval::PositionalArgs;
using graph::BeliefGraph;
using graph::NodeId;

// Returns true only for a bare variable with exactly this name. A field access on it, such as
// node.x, gives false.
bool is_var(const ast::ExprAst* e, std::string_view name) {
  const auto* v = e->get_if<ast::ExprAst::Var>();
  return v != nullptr && v->name == name;
}

// Returns null unless the expression is a literal number. A negated literal is a Unary node, so it
// gives null too.
const ast::ExprAst::Number* as_number(const ast::ExprAst* e) { return e->get_if<ast::ExprAst::Number>(); }

// The messages that reject a node.attr argument, in the order they are
// checked: not a field access, then a target other than `node`.
struct AttrArgMessages {
  // The members are references and bind to the msg constants passed in the braced lists at each
  // call site.
  const util::Message<0>& not_field;
  const util::Message<0>& not_node;
};

// The attribute of a `node.attr` argument.
ExecResult<std::string_view> node_attr(const ast::ExprAst* e, const AttrArgMessages& m) {
  // A non-field argument, such as `x`, gets not_field. A field on another target, such as
  // `other.x`, gets not_node.
  const auto* f = e->get_if<ast::ExprAst::Field>();
  if (f == nullptr) return errors::fail(errors::Validation, m.not_field);
  if (!is_var(f->target.get(), "node")) return errors::fail(errors::Validation, m.not_node);
  // The view points into the tree's field string and is valid only while the expression lives.
  return std::string_view(f->field);
}

// E[], variance(), stddev(): one positional node.attr, no named argument.
// Messages show the row's display name.
ExecResult<std::string_view> moment_attr(const builtins::Builtin& fn, PositionalArgs positional,
                                                      const std::vector<ast::CallArg>& args) {
  // Every refusal below passes the row's display name as the message's single argument.
  auto refuse_shown = [&](const util::Message<1>& m) {
    return errors::fail(errors::Validation, m, fn.display);
  };
  // The named-argument check comes first, then the count, then the field shape, then the `node`
  // target.
  if (expr_eval::first_arg_is_named(args)) return refuse_shown(msg::kAttrNoNamedArgs);
  if (positional.size() != 1) return refuse_shown(msg::kAttrOnePositional);
  const auto* f = positional[0]->get_if<ast::ExprAst::Field>();
  if (f == nullptr) return refuse_shown(msg::kAttrRequiresField);
  if (!is_var(f->target.get(), "node")) return refuse_shown(msg::kAttrRequiresNodeAttr);
  return std::string_view(f->field);
}

ExecResult<double> effective_n(const BeliefGraph& g, NodeId node, PositionalArgs positional) {
  // The count is checked before the argument's shape, so effective_n(x, y) fails on arity.
  if (positional.size() != 1) {
    return errors::fail(errors::Validation, msg::kEffectiveNOnePositional);
  }
  NIVOREL_ASSIGN_OR_RETURN(std::string_view attr,
                           node_attr(positional[0], {msg::kEffectiveNRequiresField, msg::kEffectiveNRequiresNodeAttr}));
  // The context's node is read. The argument had to be `node.attr`, so it names that same node.
  return g.precision(node, attr);
}

// mean + sd * inv_norm_cdf(p), the mean read first.
ExecResult<double> quantile(const BeliefGraph& g, NodeId node, PositionalArgs positional) {
  // At least two positionals are required, and any beyond the second are ignored. p is checked
  // before the attribute, so quantile(x, 2) fails on the range of p, not on the field.
  if (positional.size() < 2) return errors::fail(errors::Validation, msg::kQuantileArity);
  const auto* p = as_number(positional[1]);
  if (p == nullptr) return errors::fail(errors::Validation, msg::kQuantileNumericP);
  if (p->value <= 0.0 || p->value >= 1.0) {
    return errors::fail(errors::Validation, msg::kQuantilePRange);
  }
  NIVOREL_ASSIGN_OR_RETURN(std::string_view attr,
                           node_attr(positional[0], {msg::kQuantileField, msg::kQuantileNodeAttr}));
  NIVOREL_ASSIGN_OR_RETURN(double mean, g.expectation(node, attr));
  NIVOREL_ASSIGN_OR_RETURN(double sd, g.stddev(node, attr));
  // For example, mean 10, sd 2 and p 0.975 give about 10 + 2 * 1.96 = 13.92.
  return engine::expr_utils::normal_quantile(mean, sd, p->value);
}

// The central interval of mass p: mean -/+ sd * inv_norm_cdf((p + 1) * 0.5).
ExecResult<double> credible_bound(const BeliefGraph& g, NodeId node, PositionalArgs positional, bool upper) {
  // Exactly two positionals are required here, while quantile accepts extra ones.
  if (positional.size() != 2) return errors::fail(errors::Validation, msg::kCiArity);
  const auto* p = as_number(positional[1]);
  if (p == nullptr) return errors::fail(errors::Validation, msg::kCiNumericP);
  if (p->value <= 0.0 || p->value >= 1.0) return errors::fail(errors::Validation, msg::kCiPRange);
  NIVOREL_ASSIGN_OR_RETURN(std::string_view attr, node_attr(positional[0], {msg::kCiField, msg::kCiNodeAttr}));
  NIVOREL_ASSIGN_OR_RETURN(double mean, g.expectation(node, attr));
  NIVOREL_ASSIGN_OR_RETURN(double sd, g.stddev(node, attr));
  // For example, p 0.95 with mean 0 and sd 1 uses inv_norm_cdf(0.975) ≈ 1.96, which gives -1.96
  // for the lower bound and 1.96 for the upper.
  return engine::expr_utils::normal_interval_bound(mean, sd, p->value, upper);
}

ExecResult<double> entropy(const BeliefGraph& g, NodeId node, PositionalArgs positional) {
  // Any positionals beyond the second are ignored. The second must be a bare identifier, which is
  // read as the edge type's name.
  if (positional.size() < 2) return errors::fail(errors::Validation, msg::kEntropyArity);
  if (!is_var(positional[0], "node")) {
    return errors::fail(errors::Validation, msg::kEntropyFirstNode);
  }
  const auto* edge_type = positional[1]->get_if<ast::ExprAst::Var>();
  if (edge_type == nullptr) return errors::fail(errors::Validation, msg::kEntropyEdgeType);
  const graph::CompetingEdgeGroup* group = g.get_competing_group(node, edge_type->name);
  // A node without a competing group of that type has entropy 0 instead of an error.
  if (group == nullptr) return 0.0;
  return group->posterior.entropy();
}

// degree(node, min_prob = p): every named min_prob is evaluated in call
// order in this context (the last one counts), before the node argument is
// checked.
ExecResult<double> degree(NodeExprContext& ctx, const BeliefGraph& g, PositionalArgs positional,
                                 const std::vector<ast::CallArg>& args) {
  // An empty positional list is refused before any min_prob is evaluated. A wrong first argument
  // is caught only afterwards, so an error inside a min_prob expression is reported first.
  if (positional.empty()) return errors::fail(errors::Validation, msg::kDegreeMissingNode);
  double min_prob = 0.0;
  for (const ast::CallArg& arg : args) {
    const std::string* name = arg.name();
    if (name == nullptr || *name != "min_prob") continue;
    // min_prob is evaluated in this node context, so it may use the context's variables and node
    // functions. When it is absent, it stays 0.0.
    NIVOREL_ASSIGN_OR_RETURN(min_prob, expr_eval::eval_expr_core(arg.expr(), g, ctx));
  }
  if (!is_var(positional[0], "node")) {
    return errors::fail(errors::Validation, msg::kDegreeFirstNode);
  }
  // The context's node is used, and the returned count is converted to a double.
  return static_cast<double>(g.degree_outgoing(ctx.node(), min_prob));
}

}  // namespace

ExecResult<double> NodeExprContext::eval_function(std::string_view name, PositionalArgs positional,
                                                    const std::vector<ast::CallArg>& args, const BeliefGraph& graph) {
  using builtins::BuiltinId;
  // Names absent from the MetricNode table get the same message as rows that the switch below does
  // not handle.
  const builtins::Builtin* fn = builtins::lookup(name, builtins::Context::MetricNode);
  if (fn == nullptr) return errors::fail(errors::Validation, msg::kUnsupportedNodeFunction, name);
  const BuiltinId id = fn->id;
  switch (id) {
    case BuiltinId::E:
    case BuiltinId::Variance:
    case BuiltinId::Stddev: {
      NIVOREL_ASSIGN_OR_RETURN(std::string_view attr, moment_attr(*fn, positional, args));
      // E, variance and stddev share the argument checks; only the graph accessor differs.
      if (id == BuiltinId::E) return graph.expectation(node_, attr);
      if (id == BuiltinId::Variance) return graph.variance(node_, attr);
      return graph.stddev(node_, attr);
    }
    case BuiltinId::EffectiveN:
      return effective_n(graph, node_, positional);
    case BuiltinId::Quantile:
      return quantile(graph, node_, positional);
    case BuiltinId::CiLo:
    case BuiltinId::CiHi:
      // CiHi selects the upper bound and CiLo the lower.
      return credible_bound(graph, node_, positional, id == BuiltinId::CiHi);
    case BuiltinId::Degree:
      return degree(*this, graph, positional, args);
    case BuiltinId::Entropy:
      return entropy(graph, node_, positional);
    default:
      // The aggregations are flow-level functions: not callable per node.
      break;
  }
  return errors::fail(errors::Validation, msg::kUnsupportedNodeFunction, name);
}

std::optional<double> NodeExprContext::resolve_var(std::string_view name) const {
  // `value` yields the fold's value, or nothing outside a fold. `node` never yields a number. Any
  // other name is looked up in the variables.
  if (name == "value") return value_;
  if (name == "node") return std::nullopt;
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

errors::ExecError NodeExprContext::field_access(const ast::ExprAst::Field& /*field*/) const {
  // Every bare field access is refused here. node.attr is accepted only as a function argument,
  // where the functions above read the Field node directly.
  return errors::error(errors::Validation, msg::kBareFieldAccess);
}

errors::ExecResult<double> reference_node_expr(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                                               const MetricVariables& variables, graph::NodeId node,
                                               std::optional<double> value) {
  // Only the top-level expression gets these specific messages. Nested uses of `node`, or of
  // `value` outside a fold, reach resolve_var and are left to eval_expr_core.
  if (const auto* v = expr.get_if<ast::ExprAst::Var>()) {
    if (v->name == "node") return errors::fail(errors::Validation, msg::kBareNodeVariable);
    if (v->name == "value" && !value) return errors::fail(errors::Validation, msg::kValueOutsideFold);
  }
  // A context is built per call, holding the fold value, the variables and the node.
  NodeExprContext ctx(value, variables, node);
  return expr_eval::eval_expr_core(expr, graph, ctx);
}

}  // namespace nivorel::engine::metrics
