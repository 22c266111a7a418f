// The context in which rule where clauses and action values are evaluated:
// the variables a rule expression can read and the rule built-in functions
// (prob, credible, E, variance, quantile, winner, entropy, degree, ...).
//
// A context borrows everything and owns nothing; building one costs a few
// pointer copies, so the matcher builds one per match:
//
//   rule_exec::NodeBinding nodes[] = {{"A", a}, {"B", b}};
//   rule_exec::EdgeBinding edges[] = {{"e", e}};
//   rule_exec::RuleExprContext ctx(nodes, edges, /*locals=*/{}, globals, &cache);
//   NIVOREL_ASSIGN_OR_RETURN(double v, expr_eval::eval_expr_core(expr, graph, ctx));
//
// Names are looked up, in this order, among the locals (let values run so
// far for this match; the latest of a name wins), the globals (the flow's
// imported metric values), the node bindings (yielding the NodeId as a
// number) and the edge bindings (the EdgeId as a number). The binding and
// value lists are small, so a linear scan beats hashing and allocates
// nothing.
//
// The optional RuleQueryCache speeds up degree, winner and entropy when one
// graph is asked many times (a pass evaluates its where clause once per
// candidate match against an unchanging input graph). Results are the same
// with or without it.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::rule_exec {

using errors::ExecError;
using errors::ExecResult;

// A variable of the match bound to a node or an edge. The name views text
// that outlives the evaluation (the rule's patterns).
struct NodeBinding {
  std::string_view name;
  graph::NodeId id;
};
struct EdgeBinding {
  std::string_view name;
  graph::EdgeId id;
};
// A named number: a let value or an imported metric value.
struct NamedValue {
  std::string_view name;
  double value;
};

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

}  // namespace nivorel::engine::rule_exec
