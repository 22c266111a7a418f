/*
 * Evaluates flow-level metric expressions and prune predicates, and runs a flow's metric step.
 * Each expression in intermediate form is turned into a tree on every call and walked recursively.
 * walk_metric resolves names from a MetricVariables map and sends calls to the registry.
 * walk_prune accepts only prob(edge) and weight(edge) on one candidate edge. evaluate_metrics
 * first fills the variables from a prior result's exports and the metrics already in `result`. It
 * then evaluates each definition in order, so every value is visible to later ones, and finally
 * copies the exported metrics under their aliases. live_metrics decides which definitions must be
 * walked in full.
 */
#include "reference_interpreter.hpp"

#include <optional>
#include <string>
#include <unordered_set>

#include "ir/expr/ops.hpp"

namespace nivorel::reference {
namespace {

using engine::errors::ExecError;
using engine::graph::BeliefGraph;
using engine::graph::EdgeId;

// Every user-facing refusal in the walkers goes through this and so carries the validation kind.
// The unbound-variable and Exists cases in walk_prune raise internal errors directly instead.
ExecResult<double> fail_validation(std::string message) {
  return util::fail(ExecError::validation(std::move(message)));
}

// Numbers and booleans become doubles, variables are read from `variables`, and calls go to the
// registry. Unary and binary nodes evaluate their children first. The macro returns the first
// child failure at once.
ExecResult<double> walk_metric(const ast::ExprAst& e, const BeliefGraph& graph, const engine::metrics::MetricRegistry& registry,
                               const engine::metrics::MetricVariables& variables) {
  switch (e.kind()) {
    case ast::ExprKind::Number:
      return e.as<ast::ExprAst::Number>().value;
    case ast::ExprKind::Bool:
      // Booleans become 1.0 or 0.0 so that they can take part in the same double arithmetic as
      // numbers.
      return e.as<ast::ExprAst::Bool>().value ? 1.0 : 0.0;
    case ast::ExprKind::Var: {
      const std::string& name = e.as<ast::ExprAst::Var>().name;
      auto it = variables.find(name);
      // A name that is neither imported, preloaded nor an earlier metric is a validation error,
      // never a default of zero.
      if (it == variables.end()) return fail_validation("unknown metric variable '" + name + "'");
      return it->second;
    }
    case ast::ExprKind::Field:
      return fail_validation("bare field access not supported in metric; use E[node.attr]");
    case ast::ExprKind::Call: {
      const auto& call = e.as<ast::ExprAst::Call>();
      const engine::metrics::MetricFn* fn = registry.find(call.name);
      if (fn == nullptr) return fail_validation("unknown metric function '" + call.name + "'");
      // The walker does not evaluate the call's arguments. They are handed over as written,
      // together with the graph and the variables, for the metric function to interpret.
      return fn->eval(graph, engine::metrics::MetricArgs::from_call_args(call.args), variables);
    }
    case ast::ExprKind::Unary: {
      const auto& u = e.as<ast::ExprAst::Unary>();
      NIVOREL_ASSIGN_OR_RETURN(double v, walk_metric(*u.expr, graph, registry, variables));
      // Neg negates, and any other unary operator is taken as logical not. For example, not 3
      // gives 0.0 and not 0 gives 1.0.
      return u.op == ast::UnaryOp::Neg ? -v : (v == 0.0 ? 1.0 : 0.0);
    }
    case ast::ExprKind::Binary: {
      const auto& b = e.as<ast::ExprAst::Binary>();
      // The left operand is evaluated fully before the right, and both always run. If both would
      // fail, the left one's error is returned.
      NIVOREL_ASSIGN_OR_RETURN(double l, walk_metric(*b.left, graph, registry, variables));
      NIVOREL_ASSIGN_OR_RETURN(double r, walk_metric(*b.right, graph, registry, variables));
      const expr::BinaryOutcome out = expr::apply_binary(b.op, l, r);
      // A refused operation produces an outcome that is not ok, with no value. The metric message
      // is built from the outcome alone.
      if (!out.ok()) return fail_validation(expr::metric_refusal_message(out));
      return out.value;
    }
    case ast::ExprKind::Exists:
      return fail_validation("exists subqueries not supported in metric expressions");
  }
  // This is reached only if kind() yields a value that no case handles. It keeps every path
  // returning a result.
  return fail_validation("not reached");
}

// Checks run in a fixed order: the function name, then a named first argument, then the positional
// count, then that the positional is the variable `edge`. Only the first argument's name is
// tested.
ExecResult<double> prune_call(const ast::ExprAst::Call& call, const BeliefGraph& graph, EdgeId edge) {
  const std::string& n = call.name;
  if (n != "prob" && n != "weight") return fail_validation("unsupported function '" + n + "' in prune predicate");
  if (!call.args.empty() && call.args.front().name() != nullptr) {
    return fail_validation(n + "() does not accept named arguments");
  }
  std::vector<const ast::ExprAst*> positional;
  for (const ast::CallArg& a : call.args) {
    // Named arguments after the first are dropped here rather than refused. So prob(edge, x = 1)
    // passes, while prob(edge, 0.5) fails on the count.
    if (a.name() == nullptr) positional.push_back(&a.expr());
  }
  if (positional.size() != 1) return fail_validation(n + "(): expected single positional argument");
  const auto* v = positional[0]->get_if<ast::ExprAst::Var>();
  if (v == nullptr || v->name != "edge") return fail_validation(n + "(): argument must be 'edge' in prune predicate");
  // The name `edge` is never resolved. The candidate edge passed in is read directly: its mean
  // probability for prob, its expected weight for weight.
  return n == "prob" ? graph.prob_mean(edge) : graph.edge_weight_expectation(edge);
}

// Works like walk_metric but has no variables. The only name allowed, `edge`, is consumed inside
// prune_call.
ExecResult<double> walk_prune(const ast::ExprAst& e, const BeliefGraph& graph, EdgeId edge) {
  switch (e.kind()) {
    case ast::ExprKind::Number:
      return e.as<ast::ExprAst::Number>().value;
    case ast::ExprKind::Bool:
      return e.as<ast::ExprAst::Bool>().value ? 1.0 : 0.0;
    case ast::ExprKind::Var:
      // Any variable outside a prob or weight call fails as an internal error, including `edge`
      // itself, as in `edge > 0`.
      return util::fail(ExecError::internal("unbound variable '" + e.as<ast::ExprAst::Var>().name + "'"));
    case ast::ExprKind::Field:
      return fail_validation("field access not allowed in prune predicate");
    case ast::ExprKind::Call:
      return prune_call(e.as<ast::ExprAst::Call>(), graph, edge);
    case ast::ExprKind::Unary: {
      const auto& u = e.as<ast::ExprAst::Unary>();
      NIVOREL_ASSIGN_OR_RETURN(double v, walk_prune(*u.expr, graph, edge));
      return u.op == ast::UnaryOp::Neg ? -v : (v == 0.0 ? 1.0 : 0.0);
    }
    case ast::ExprKind::Binary: {
      const auto& b = e.as<ast::ExprAst::Binary>();
      NIVOREL_ASSIGN_OR_RETURN(double l, walk_prune(*b.left, graph, edge));
      NIVOREL_ASSIGN_OR_RETURN(double r, walk_prune(*b.right, graph, edge));
      const expr::BinaryOutcome out = expr::apply_binary(b.op, l, r);
      // Unlike the metric walker, the prune message also receives the operator and both operand
      // values.
      if (!out.ok()) return fail_validation(expr::binary_refusal_message(out, b.op, l, r));
      return out.value;
    }
    case ast::ExprKind::Exists:
      // Exists nodes are refused as internal here. The message names RuleExprContext as their
      // place.
      return util::fail(ExecError::internal("Exists subqueries must be handled by RuleExprContext"));
  }
  return fail_validation("not reached");
}

// The metrics the exports need: the exported ones and what they name.
std::unordered_set<std::string> live_metrics(const flow::FlowIR& flow) {
  // Only names of defined metrics can become live. Exports or references naming imported or
  // preloaded values are ignored.
  std::unordered_set<std::string> names;
  for (const auto& def : flow.metrics) names.insert(def.name);
  std::unordered_set<std::string> live;
  // The walk is seeded with each export that names a defined metric. Exports of unknown names are
  // left for evaluate_metrics to reject.
  for (const auto& exp : flow.metric_exports) {
    if (names.contains(exp.metric)) live.insert(exp.metric);
  }
  // The lambda takes itself as its first parameter so that it can recurse. It marks every variable
  // that names a defined metric. It descends into field targets, call arguments, unary and binary
  // operands, and an Exists's where-clause when one is present; all other kinds are leaves.
  auto collect = [&](auto& self, const expr::ExprIR& e) -> void {
    if (const auto* v = e.get_if<expr::ExprIR::Var>()) {
      if (names.contains(v->name)) live.insert(v->name);
    } else if (const auto* f = e.get_if<expr::ExprIR::Field>()) {
      self(self, *f->target);
    } else if (const auto* c = e.get_if<expr::ExprIR::Call>()) {
      for (const auto& a : c->args) self(self, a.expr());
    } else if (const auto* u = e.get_if<expr::ExprIR::Unary>()) {
      self(self, *u->expr);
    } else if (const auto* b = e.get_if<expr::ExprIR::Binary>()) {
      self(self, *b->left);
      self(self, *b->right);
    } else if (const auto* x = e.get_if<expr::ExprIR::Exists>()) {
      if (x->where_expr) self(self, **x->where_expr);
    }
  };
  // Definitions are visited once, last to first, so a referrer is expanded before the earlier
  // definitions it names. With a, b = a*2 and c = b+1, and c exported, visiting c marks b, and
  // then visiting b marks a.
  for (auto it = flow.metrics.rbegin(); it != flow.metrics.rend(); ++it) {
    if (live.contains(it->name)) collect(collect, it->expr);
  }
  return live;
}

}  // namespace

ExecResult<double> metric_expr(const expr::ExprIR& expression, const BeliefGraph& graph,
                               const engine::metrics::MetricRegistry& registry, const engine::metrics::MetricVariables& variables) {
  // The tree is rebuilt from the intermediate form on each call; nothing is cached.
  return walk_metric(expression.to_ast(), graph, registry, variables);
}

ExecResult<double> prune_predicate(const expr::ExprIR& predicate, const BeliefGraph& graph, EdgeId edge) {
  // The tree is rebuilt on each call, as in metric_expr.
  return walk_prune(predicate.to_ast(), graph, edge);
}

ExecResult<void> evaluate_metrics(const flow::FlowIR& flow, const engine::flow_exec::FlowResult* prior,
                                  engine::flow_exec::FlowResult& result) {
  // A flow with no metrics, exports or imports succeeds without touching `result`, even if it has
  // no graphs.
  if (flow.metrics.empty() && flow.metric_exports.empty() && flow.metric_imports.empty()) return {};
  // Graphs must exist because definitions without an explicit graph default to the last one.
  if (flow.graphs.empty()) return util::fail(ExecError::internal("no graphs defined for metric evaluation"));
  // A fresh registry with the built-ins is made on every call.
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  engine::metrics::MetricVariables variables;
  // With no prior result, imports are skipped. An import whose alias is not among the prior
  // exports is skipped too, so a later use of its local name fails as an unknown variable.
  if (prior != nullptr) {
    for (const auto& imp : flow.metric_imports) {
      auto it = prior->metric_exports.find(imp.source_alias);
      if (it != prior->metric_exports.end()) variables.insert_or_assign(imp.local_name, it->second);
    }
  }
  // Metrics already in `result` overwrite imported values that have the same name.
  for (const auto& [name, value] : result.metrics) variables.insert_or_assign(name, value);
  const auto live = live_metrics(flow);
  for (const auto& def : flow.metrics) {
    std::optional<double> value;
    // A definition that no export depends on is stored without a graph lookup when constant_value
    // yields a value. For such a definition, a missing target graph is never noticed.
    if (!live.contains(def.name)) value = def.expr.constant_value();
    if (!value) {
      // With graphs g1 and g2 and no explicit graph, the metric is evaluated against g2.
      const std::string& target = def.on_graph ? *def.on_graph : flow.graphs.back().name;
      auto g = result.graphs.find(target);
      if (g == result.graphs.end()) {
        // Metrics stored before this failure remain in `result`.
        return util::fail(ExecError::internal("metric '" + def.name + "' target graph '" + target + "' missing"));
      }
      NIVOREL_ASSIGN_OR_RETURN(value, metric_expr(def.expr, g->second, registry, variables));
    }
    // The value goes both into `result` and into the variables, so later definitions can refer to
    // it. Redefining a name overwrites the earlier value.
    result.metrics.insert_or_assign(def.name, *value);
    variables.insert_or_assign(def.name, *value);
  }
  for (const auto& exp : flow.metric_exports) {
    // Exports are looked up in result.metrics. They can therefore also name metrics that were
    // present before this step.
    auto it = result.metrics.find(exp.metric);
    if (it == result.metrics.end()) {
      return util::fail(ExecError::internal("unknown metric '" + exp.metric + "' in export_metric"));
    }
    // When two exports share an alias, the later one wins.
    result.metric_exports.insert_or_assign(exp.alias, it->second);
  }
  return {};
}

}  // namespace nivorel::reference
