#include "core/engine/flow_exec/prune_expr_context.hpp"

#include "core/engine/flow_exec/metric_messages.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// The built-in a predicate may call (prob or weight), or nullptr.
const builtins::Builtin* edge_function(std::string_view name) {
  const builtins::Builtin* fn = builtins::lookup(name, builtins::Context::Prune);
  if (fn == nullptr || (fn->id != builtins::BuiltinId::Prob && fn->id != builtins::BuiltinId::Weight)) {
    return nullptr;
  }
  return fn;
}

// What prob(edge) or weight(edge) reads of `edge`.
errors::ExecResult<double> edge_value(const graph::BeliefGraph& graph, graph::EdgeId edge, builtins::BuiltinId id) {
  if (id == builtins::BuiltinId::Prob) return graph.prob_mean(edge);
  return graph.edge_weight_expectation(edge);
}

}  // namespace

errors::ExecResult<double> PruneExprContext::eval_function(std::string_view name,
                                                           expr_eval::PositionalArgs positional,
                                                           const std::vector<ast::CallArg>& args,
                                                           const graph::BeliefGraph& /*graph*/) const {
  const builtins::Builtin* fn = edge_function(name);
  if (fn == nullptr) return errors::fail(errors::Validation, msg::kPruneUnsupportedFunction, name);
  if (expr_eval::first_arg_is_named(args)) {
    return errors::fail(errors::Validation, msg::kPruneNoNamedArgs, name);
  }
  if (positional.size() != 1) {
    return errors::fail(errors::Validation, msg::kPruneSinglePositional, name);
  }
  const auto* v = positional[0]->get_if<ast::ExprAst::Var>();
  if (v == nullptr || v->name != "edge") {
    return errors::fail(errors::Validation, msg::kPruneArgumentEdge, name);
  }
  return edge_value(graph_, edge_, fn->id);
}

errors::ExecError PruneExprContext::field_access(const ast::ExprAst::Field& /*field*/) const {
  return errors::error(errors::Validation, msg::kPruneFieldAccess);
}

namespace {

// Claims exactly the calls eval_function would accept: prob or weight, no
// named first argument, one positional argument, the variable `edge`.
// A predicate binds no variable, so no name is claimed.
struct PruneResolver {
  std::optional<expr_eval::ResolvedLeaf> var(std::string_view /*name*/) const { return std::nullopt; }
  std::optional<expr_eval::ResolvedLeaf> call(const ast::ExprAst::Call& call, expr_eval::AttrNames& /*attrs*/) const {
    const builtins::Builtin* fn = edge_function(call.name);
    if (fn == nullptr) return std::nullopt;
    const ast::ExprAst* arg = expr_eval::only_positional(call);
    const auto* v = arg != nullptr ? arg->get_if<ast::ExprAst::Var>() : nullptr;
    if (v == nullptr || v->name != "edge") return std::nullopt;
    return expr_eval::ResolvedLeaf{expr_eval::ResolvedOp::Call, static_cast<std::uint8_t>(fn->id), 0, 0, 0.0};
  }
};

struct PruneReader {
  const graph::BeliefGraph& graph;
  graph::EdgeId edge;
  double var(std::uint8_t /*kind*/, std::uint32_t /*slot*/) const { return 0.0; }  // never claimed
  errors::ExecResult<double> call(builtins::BuiltinId id, std::uint32_t /*a*/, std::uint32_t /*b*/) const {
    return edge_value(graph, edge, id);
  }
  // call()'s answer as a plain double: the operators of the predicate then
  // build no result of their own.
  bool try_call(builtins::BuiltinId id, std::uint32_t /*a*/, std::uint32_t /*b*/, double& out) const {
    const errors::ExecResult<double> v = edge_value(graph, edge, id);
    if (!v) return false;
    out = *v;
    return true;
  }
  errors::ExecResult<double> tree(const ast::ExprAst& e) const {
    PruneExprContext ctx(graph, edge);
    return expr_eval::eval_expr_core(e, graph, ctx);
  }
};

}  // namespace

PrunePredicate::PrunePredicate(const ast::ExprAst& predicate) {
  PruneResolver resolver;
  resolved_ = expr_eval::ResolvedExpr(predicate, resolver);
}

errors::ExecResult<double> PrunePredicate::eval(const graph::BeliefGraph& graph, graph::EdgeId edge) const {
  PruneReader reader{graph, edge};
  return resolved_.eval(reader);
}

errors::ExecResult<double> eval_prune_predicate(const ast::ExprAst& predicate, const graph::BeliefGraph& graph,
                                                graph::EdgeId edge) {
  return PrunePredicate(predicate).eval(graph, edge);
}

}  // namespace nivorel::engine::flow_exec
