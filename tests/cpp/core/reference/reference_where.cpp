// Where clauses the reference way: the rule context plus exists subqueries
// answered by scanning their candidates.
#include <optional>

#include "core/engine/rule_exec/match/candidates.hpp"
#include "ir/expr/ops.hpp"
#include "reference_rule_context.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// The three expression-context hooks are forwarded to the rule context, and exists is added on
// top. The bindings and globals are kept so that each candidate of a subquery can get its own
// inner context.
struct WhereContext {
  RuleExprContext rule;
  const MatchBindings& bindings;
  std::span<const NamedValue> globals;

  std::optional<double> resolve_var(std::string_view name) const noexcept { return rule.resolve_var(name); }
  ExecResult<double> eval_function(std::string_view name, expr_eval::PositionalArgs positional,
                                   const std::vector<ast::CallArg>& args, const graph::BeliefGraph& graph) const {
    return rule.eval_function(name, positional, args, graph);
  }
  errors::ExecError field_access(const ast::ExprAst::Field& field) const { return rule.field_access(field); }
  ExecResult<double> exists(const ast::ExprAst::Exists& ex, const graph::BeliefGraph& graph) const {
    const NodeLabelTable labels(graph);
    // Candidates are found for the single pattern item alone, so lists[0] is its list.
    NIVOREL_ASSIGN_OR_RETURN(std::vector<CandidateList> lists, find_pattern_candidates(graph, {&*ex.pattern, 1}, labels));
    const ast::PatternItem& p = *ex.pattern;
    // A pattern variable already bound in the outer match pins that end of the candidate; an
    // unbound one accepts any candidate.
    const auto src = bindings.node_bindings.find(p.src.var);
    const auto dst = bindings.node_bindings.find(p.dst.var);
    const auto edge = bindings.edge_bindings.find(p.edge.var);
    bool found = false;
    for (const EdgeMatchCandidate& c : lists[0]) {
      if ((src && *src != c.src) || (dst && *dst != c.dst) || (edge && *edge != c.edge)) continue;
      if (!ex.where_expr) {
        found = true;
        break;
      }
      // Each candidate gets a copy of the outer bindings with the pattern's variables set and no
      // locals. The inner where clause therefore sees outer bindings and globals but no let
      // values.
      MatchBindings sub = bindings;
      sub.node_bindings.set(p.src.var, c.src);
      sub.node_bindings.set(p.dst.var, c.dst);
      sub.edge_bindings.set(p.edge.var, c.edge);
      const WhereContext inner{context_of(sub, {}, globals), sub, globals};
      // A failing inner where returns at once, even if a later candidate would have matched.
      NIVOREL_ASSIGN_OR_RETURN(double v, expr_eval::eval_expr_core(**ex.where_expr, graph, inner));
      found = expr::is_truthy(v);
      if (found) break;
    }
    // Negation comes after the scan, so "not exists" with no candidate yields 1.
    if (ex.negated) found = !found;
    return found ? 1.0 : 0.0;
  }
};

}  // namespace

ExecResult<bool> evaluate_where_clause(const ast::ExprAst* where, const MatchBindings& bindings,
                                       std::span<const NamedValue> globals, const graph::BeliefGraph& graph) {
  // A rule without a where clause accepts every match.
  if (where == nullptr) return true;
  const WhereContext ctx{context_of(bindings, {}, globals), bindings, globals};
  NIVOREL_ASSIGN_OR_RETURN(double v, expr_eval::eval_expr_core(*where, graph, ctx));
  return expr::is_truthy(v);
}

}  // namespace nivorel::engine::rule_exec
