/*
 * Evaluates an aggregate's per-node expression. NodeExpr's constructor resolves the tree once
 * through NodeResolver: metric variables become constants, `value` becomes a slot, and E, variance
 * or stddev of one node.attr becomes a call by attribute index, whose graph references are looked
 * up once. eval then walks the resolved form per node through a Reader. The Reader answers the
 * slot from the accumulator and the calls from the graph, and it evaluates any unclaimed subtree
 * in a fresh MetricExprContext.
 */
#include "core/metrics/node_expr.hpp"

#include <utility>

#include "core/metrics/messages.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::metrics {

using errors::ExecError;
using errors::ExecResult;

std::optional<double> MetricExprContext::resolve_var(std::string_view name) const {
  // Checked first, so a metric variable named value is never consulted for this name.
  if (name == "value") return value_;
  if (name == "node") return std::nullopt;
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

// Any field access that reaches the context is refused, whatever the field.
ExecError MetricExprContext::field_access(const ast::ExprAst::Field& /*field*/) const {
  return errors::error(errors::Validation, msg::kBareFieldAccess);
}

namespace {

using expr_eval::ResolvedLeaf;
using expr_eval::ResolvedOp;

// A bare `node`, or a bare `value` without accumulator, as the whole
// expression: refused with its own message.
std::optional<ExecError> refused_root(const ast::ExprAst& expr, bool with_value) {
  // Only a bare name as the whole expression can get its own refusal; anything else passes
  // through.
  const auto* v = expr.get_if<ast::ExprAst::Var>();
  if (v == nullptr) return std::nullopt;
  if (v->name == "node") return errors::error(errors::Validation, msg::kBareNodeVariable);
  if (v->name == "value" && !with_value) return errors::error(errors::Validation, msg::kValueOutsideFold);
  return std::nullopt;
}

// Claims what MetricExprContext would answer without error: the names
// resolve_var knows, and E[] / variance() / stddev() calls that pass the
// checks of their evaluation (no named first argument, one positional
// `node.attr`).
struct NodeResolver {
  const MetricVariables& variables;
  bool with_value;

  std::optional<ResolvedLeaf> var(std::string_view name) const {
    if (name == "value") {
      // Unclaimed without an accumulator, so the tree walk reports it like any unbound name.
      if (!with_value) return std::nullopt;
      return ResolvedLeaf{ResolvedOp::Var, 0, 0, 0, 0.0};
    }
    if (name == "node") return std::nullopt;
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    // The variable's value is copied into a constant at construction, which is why the variables
    // must not change while the NodeExpr lives.
    return ResolvedLeaf{ResolvedOp::Const, 0, 0, 0, it->second};
  }

  std::optional<ResolvedLeaf> call(const ast::ExprAst::Call& call, expr_eval::AttrNames& attrs) const {
    using builtins::BuiltinId;
    const builtins::Builtin* fn = builtins::lookup(call.name, builtins::Context::MetricNode);
    if (fn == nullptr || (fn->id != BuiltinId::E && fn->id != BuiltinId::Variance && fn->id != BuiltinId::Stddev)) {
      return std::nullopt;
    }
    const ast::ExprAst* arg = expr_eval::only_positional(call);
    const auto* field = arg != nullptr ? arg->get_if<ast::ExprAst::Field>() : nullptr;
    const auto* target = field != nullptr ? field->target->get_if<ast::ExprAst::Var>() : nullptr;
    // The shape must be one positional node.attr: E[node.score] resolves, while E[other.score] and
    // E[node] fall back to the tree walk.
    if (target == nullptr || target->name != "node") return std::nullopt;
    // attrs.index gives the attribute's slot; the constructor builds attrs_ in the same order, so
    // the Reader can index it with this number.
    return ResolvedLeaf{ResolvedOp::Call, static_cast<std::uint8_t>(fn->id), 0, attrs.index(field->field), 0.0};
  }
};

}  // namespace

struct NodeExpr::Reader {
  const NodeExpr& self;
  graph::NodeId node;
  // By reference: a copy is read back as one 16-byte load of two 8-byte
  // stores, which stalls on every node.
  const std::optional<double>& value;

  // Only `value` is resolved as a Var, and only with an accumulator, so eval is given a value
  // whenever this runs.
  double var(std::uint8_t /*kind*/, std::uint32_t /*slot*/) const { return *value; }  // only `value` is a Var
  ExecResult<double> call(builtins::BuiltinId id, std::uint32_t /*a*/, std::uint32_t attr) const {
    // attr is an index into attrs_, filled in the constructor in resolved_.attrs() order.
    const graph::BeliefGraph::AttrRef& ref = self.attrs_[attr];
    if (id == builtins::BuiltinId::E) return self.graph_.expectation(node, ref);
    if (id == builtins::BuiltinId::Variance) return self.graph_.variance(node, ref);
    // Anything that is not E or Variance is Stddev, since the resolver claims only these three.
    return self.graph_.stddev(node, ref);
  }
  // Reports failure as false and drops the error; on success the value is written to out.
  bool try_call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t attr, double& out) const {
    const ExecResult<double> v = call(id, a, attr);
    if (!v) return false;
    out = *v;
    return true;
  }
  ExecResult<double> tree(const ast::ExprAst& e) const {
    // Unclaimed subtrees get a fresh context with the same accumulator, variables and node, so
    // their values and errors match the context's own walk.
    MetricExprContext ctx(value, self.variables_, node);
    return expr_eval::eval_expr_core(e, self.graph_, ctx);
  }
};

NodeExpr::NodeExpr(const ast::ExprAst& expr, const graph::BeliefGraph& graph,
                   const MetricVariables& variables, bool with_value)
    : expr_(expr), graph_(graph), variables_(variables), root_is_var_(expr.is<ast::ExprAst::Var>()) {
  NodeResolver resolver{variables, with_value};
  resolved_ = expr_eval::ResolvedExpr(expr, resolver);
  attrs_.reserve(resolved_.attrs().size());
  // Attribute references are resolved here once instead of on every node.
  for (std::string_view name : resolved_.attrs()) attrs_.push_back(graph.attr_ref(name));
}

ExecResult<double> NodeExpr::eval(graph::NodeId node, std::optional<double> value) const {
  if (root_is_var_) {
    // This check runs before the resolved walk, so a bare `node` or an out-of-fold `value` gets
    // its own message instead of an unbound-variable error.
    if (std::optional<ExecError> refused = refused_root(expr_, value.has_value())) return util::fail(std::move(*refused));
  }
  // The Reader refers to this call's `value` parameter and is used only within this call.
  Reader reader{*this, node, value};
  return resolved_.eval(reader);
}

}  // namespace nivorel::engine::metrics
