// The actions of one match, the reference way: a context per action, every
// name looked up by name.
#include <optional>
#include <string_view>

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "reference_rule_context.hpp"

namespace nivorel::engine::rule_exec {

using ast::ActionStmt;
using errors::ExecResult;

// Runs the actions in list order against the same graph. The first failing step returns its error
// at once, and nothing here undoes the changes made by earlier actions. An empty list returns
// success without touching the graph.
ExecResult<void> execute_actions(graph::BeliefGraph& graph, std::span<const ActionStmt> actions,
                                 const MatchBindings& bindings,
                                 std::span<const NamedValue> globals) {
  // Filled by Let actions and read through every later action's context, so a Let can feed any
  // action after it but none before it.
  LetValues locals;
  for (const ActionStmt& action : actions) {
    // The graph changes between actions: no query cache here.
    const RuleExprContext ctx = context_of(bindings, locals, globals);
    // Evaluates against the live graph, so each expression sees the changes made by all earlier
    // actions in this match.
    auto eval = [&](const ast::ExprAst& e) { return expr_eval::eval_expr_core(e, graph, ctx); };
    switch (action.kind()) {
      case ActionStmt::Kind::Let: {
        const auto& a = action.as<ActionStmt::Let>();
        // A failing expression stops the whole list here, before the name is stored.
        NIVOREL_ASSIGN_OR_RETURN(double v, eval(a.expr));
        locals.set(a.name, v);
        break;
      }
      case ActionStmt::Kind::SetExpectation: {
        const auto& a = action.as<ActionStmt::SetExpectation>();
        // The node variable is resolved before the expression is evaluated, so an unbound node is
        // reported ahead of any expression error.
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, ctx.resolve_node_var(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval(a.expr));
        NIVOREL_TRY(graph.set_expectation(node, a.attr, v));
        break;
      }
      case ActionStmt::Kind::ForceAbsent: {
        const auto& a = action.as<ActionStmt::ForceAbsent>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, ctx.resolve_edge_var(a.edge_var));
        NIVOREL_TRY(graph.force_absent(edge));
        break;
      }
      case ActionStmt::Kind::NonBayesianNudge: {
        const auto& a = action.as<ActionStmt::NonBayesianNudge>();
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, ctx.resolve_node_var(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval(a.expr));
        NIVOREL_TRY(graph.non_bayesian_nudge(node, a.attr, v, variance_change(a.variance)));
        break;
      }
      case ActionStmt::Kind::SoftUpdate: {
        const auto& a = action.as<ActionStmt::SoftUpdate>();
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, ctx.resolve_node_var(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval(a.expr));
        // A missing precision or count falls back to 1.0.
        NIVOREL_TRY(graph.soft_update(node, a.attr, v, a.precision.value_or(1.0),
                                      a.count.value_or(1.0)));
        break;
      }
      case ActionStmt::Kind::Delete: {
        const auto& a = action.as<ActionStmt::Delete>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, ctx.resolve_edge_var(a.edge_var));
        // Copies the optional string into an optional view; the view points into the action, which
        // outlives the delete call.
        std::optional<std::string_view> confidence;
        if (a.confidence) confidence = *a.confidence;
        NIVOREL_TRY(graph.delete_edge(edge, confidence));
        break;
      }
      case ActionStmt::Kind::Suppress: {
        const auto& a = action.as<ActionStmt::Suppress>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, ctx.resolve_edge_var(a.edge_var));
        NIVOREL_TRY(graph.suppress_edge(edge, a.weight));
        break;
      }
    }
  }
  // Reached only after every action has succeeded.
  return {};
}

}  // namespace nivorel::engine::rule_exec
