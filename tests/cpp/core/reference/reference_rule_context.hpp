// The reference context of rule expressions (where clauses and action
// values) for the reference evaluator (reference_eval.hpp): names looked up
// by name at every evaluation, every built-in's argument checks run at every
// call. The engine resolves rule expressions once per pass
// (core/engine/rule_exec/expr/rule_expr.hpp); the tests hold it to this context.
//
//   rule_exec::NodeBinding nodes[] = {{"A", a}, {"B", b}};
//   rule_exec::EdgeBinding edges[] = {{"e", e}};
//   rule_exec::RuleExprContext ctx(nodes, edges, /*locals=*/{}, globals, &cache);
//   NIVOREL_ASSIGN_OR_RETURN(double v, expr_eval::eval_expr_core(expr, graph, ctx));
//
// Names are looked up, in this order, among the locals (let values run so
// far for this match; the latest of a name wins), the globals (the flow's
// imported metric values), the node bindings (yielding the NodeId as a
// number) and the edge bindings (the EdgeId as a number). The optional
// RuleQueryCache answers degree, winner and entropy; results are the same
// with or without it.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "frontend/ast/rule.hpp"
#include "reference_eval.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::rule_exec {

using errors::ExecError;
using errors::ExecResult;

// One side of a probabilistic comparison: a number literal (no attribute,
// no node, variance 0) or a node attribute's current Gaussian belief.
struct GaussianOperand {
  std::optional<std::string_view> attr;
  std::optional<graph::NodeId> node;
  double mean = 0.0;
  double variance = 0.0;
};

class RuleQueryCache;

class RuleExprContext {
 public:
  RuleExprContext(std::span<const NodeBinding> nodes, std::span<const EdgeBinding> edges,
                  std::span<const NamedValue> locals, std::span<const NamedValue> globals,
                  RuleQueryCache* cache = nullptr) noexcept
      : nodes_(nodes), edges_(edges), locals_(locals), globals_(globals), cache_(cache) {}

  // --- as an expression context (see core/engine/expr_eval/expr_eval.hpp) ---
  std::optional<double> resolve_var(std::string_view name) const noexcept;
  ExecResult<double> eval_function(std::string_view name, expr_eval::PositionalArgs positional,
                                   const std::vector<ast::CallArg>& args,
                                   const graph::BeliefGraph& graph) const;
  // Internal "bare field access not supported; use E[Node.attr]: {target}".
  ExecError field_access(const ast::ExprAst::Field& field) const;

  // --- operations shared by the built-ins and the rule actions ---
  // Internal "unknown node var '{}'" / "unknown edge var '{}'" when unbound.
  ExecResult<graph::NodeId> resolve_node_var(std::string_view name) const;
  ExecResult<graph::EdgeId> resolve_edge_var(std::string_view name) const;
  ExecResult<GaussianOperand> extract_gaussian_operand(const ast::ExprAst& expr,
                                                       const graph::BeliefGraph& graph) const;
  struct NodeField {
    graph::NodeId node;
    std::string_view attr;
  };
  ExecResult<NodeField> extract_node_field_operand(const ast::ExprAst& expr,
                                                   std::string_view function_name) const;
  // P(left op right) for Gaussian sides. Without `rho`, a stored correlation
  // is used when both sides are attributes of the same node, else 0.
  ExecResult<double> eval_prob_comparison(ast::BinaryOp op, const ast::ExprAst& left,
                                          const ast::ExprAst& right, std::optional<double> rho,
                                          std::string_view function_name,
                                          const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_ci_function(expr_eval::PositionalArgs positional,
                                      const graph::BeliefGraph& graph, bool lower) const;
  ExecResult<double> eval_winner_function(expr_eval::PositionalArgs positional,
                                          const std::vector<ast::CallArg>& args,
                                          const graph::BeliefGraph& graph) const;

  // Evaluates a sub-expression (an argument) in this context.
  ExecResult<double> eval(const ast::ExprAst& expr, const graph::BeliefGraph& graph) const {
    return expr_eval::eval_expr_core(expr, graph, *this);
  }

 private:
  // One function per built-in (or family). Argument expressions are
  // evaluated through these frames, so they stay small: failures are built
  // out of line.
  ExecResult<double> dispatch(const builtins::Builtin& b, expr_eval::PositionalArgs positional,
                              const std::vector<ast::CallArg>& args,
                              const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_moment(const builtins::Builtin& b, expr_eval::PositionalArgs positional,
                                 const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_quantile(expr_eval::PositionalArgs positional,
                                   const std::vector<ast::CallArg>& args,
                                   const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_cov(builtins::BuiltinId id, std::string_view name,
                              expr_eval::PositionalArgs positional,
                              const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_weight(expr_eval::PositionalArgs positional,
                                 const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_degree(expr_eval::PositionalArgs positional,
                                 const std::vector<ast::CallArg>& args,
                                 const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_entropy(expr_eval::PositionalArgs positional,
                                  const graph::BeliefGraph& graph) const;
  // prob, prob_correlated, credible (rule_prob_functions.cpp).
  ExecResult<double> eval_prob(expr_eval::PositionalArgs positional,
                               const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_prob_correlated(expr_eval::PositionalArgs positional,
                                          const std::vector<ast::CallArg>& args,
                                          const graph::BeliefGraph& graph) const;
  ExecResult<double> eval_credible(expr_eval::PositionalArgs positional,
                                   const std::vector<ast::CallArg>& args,
                                   const graph::BeliefGraph& graph) const;
  ExecResult<double> probability_of_event(const ast::ExprAst& event, std::optional<double> rho,
                                          const graph::BeliefGraph& graph) const;

  std::span<const NodeBinding> nodes_;
  std::span<const EdgeBinding> edges_;
  std::span<const NamedValue> locals_;
  std::span<const NamedValue> globals_;
  RuleQueryCache* cache_;
};

// The context of one match's expressions.
inline RuleExprContext context_of(const MatchBindings& b, std::span<const NamedValue> locals,
                                  std::span<const NamedValue> globals, RuleQueryCache* cache = nullptr) {
  return RuleExprContext(b.node_bindings, b.edge_bindings, locals, globals, cache);
}

// Runs the actions for one match on `graph` (changed in place): each action
// resolves its variable, evaluates its expression against the graph as it
// stands, then changes the graph. `let` values live for this match only.
ExecResult<void> execute_actions(graph::BeliefGraph& graph, std::span<const ast::ActionStmt> actions,
                                 const MatchBindings& bindings, std::span<const NamedValue> globals);

// One where clause for one match, walked in the rule context with its exists
// subqueries answered by a scan of their candidates in list order (the
// subquery's where clause sees the outer bindings with the pattern's
// variables set).
ExecResult<bool> evaluate_where_clause(const ast::ExprAst* where, const MatchBindings& bindings,
                                       std::span<const NamedValue> globals, const graph::BeliefGraph& graph);

}  // namespace nivorel::engine::rule_exec
