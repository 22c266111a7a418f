// Probabilities of edges and of comparisons between Gaussian quantities:
// prob, prob_correlated and credible.
#include <cmath>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/graph/messages.hpp"
#include "reference_rule_context.hpp"

namespace nivorel::engine::rule_exec {

namespace msg = expr_eval::msg;
using ast::BinaryOp;
using ast::ExprAst;

namespace {

// Only the four ordering operators have a Gaussian probability here. Equality or any other binary
// operator is turned away by eval_prob_comparison before either operand is read.
bool is_ordering(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
}

// NaN and the infinities fail isfinite, so NaN, 1.5 and -1.01 are rejected while -1, 0 and 1 pass.
bool is_valid_rho(double rho) { return std::isfinite(rho) && std::fabs(rho) <= 1.0; }

// Readers divide by the precision, floored at 1e-6 (NaN counts as the floor).
double variance_of(double precision) { return 1.0 / std::fmax(precision, 1e-6); }

}  // namespace

// Exactly two forms are accepted: a number literal, which becomes a point with variance 0 and no
// node or attribute, or Var.field on a bound node variable. A sum such as A.x + 1 or a negated
// literal such as -1 fails with the form message. The attribute is read with pending deltas
// applied, and its variance is the inverse of the floored precision, so precision 4 gives variance
// 0.25.
ExecResult<GaussianOperand> RuleExprContext::extract_gaussian_operand(
    const ExprAst& expr, const graph::BeliefGraph& graph) const {
  if (const auto* n = expr.get_if<ExprAst::Number>()) {
    return GaussianOperand{std::nullopt, std::nullopt, n->value, 0.0};
  }
  const auto* f = expr.get_if<ExprAst::Field>();
  if (f == nullptr) return errors::fail(errors::Validation, msg::kOperandForm);
  const auto* v = f->target->get_if<ExprAst::Var>();
  if (v == nullptr) return errors::fail(errors::Validation, msg::kOperandNodeVar);
  // An unbound name fails here as Internal, through resolve_node_var, before the graph is read.
  NIVOREL_ASSIGN_OR_RETURN(graph::NodeId node, resolve_node_var(v->name));
  std::optional<graph::GaussianPosterior> post = graph.get_node_attr_with_deltas(node, f->field);
  // A bound node lacking the attribute is an Internal failure naming the attribute, e.g. "missing
  // attr 'nope'".
  if (!post) return errors::fail(errors::Internal, graph::msg::kMissingAttr, f->field);
  return GaussianOperand{std::string_view(f->field), node, post->mean, variance_of(post->precision)};
}

// The result is the normal probability that a - b is above (or below) zero, with Var(a - b) = va +
// vb - 2·r·sqrt(va·vb). For A.x > A.y with the stored r 0.5: var = 1 + 0.25 - 2·0.5·0.5 = 0.75 and
// d = 1 - 3 = -2, giving Φ(-2/√0.75).
ExecResult<double> RuleExprContext::eval_prob_comparison(BinaryOp op, const ExprAst& left,
                                                         const ExprAst& right,
                                                         std::optional<double> rho,
                                                         std::string_view function_name,
                                                         const graph::BeliefGraph& graph) const {
  // The operator is checked first, so "A.x == B.x" reports the comparison message even when its
  // operands would also fail.
  if (!is_ordering(op)) {
    return errors::fail(errors::Validation, msg::kComparisonOnly, function_name, function_name);
  }
  // The left side is extracted before the right, so when both are bad the left one's error is the
  // one returned.
  NIVOREL_ASSIGN_OR_RETURN(GaussianOperand a, extract_gaussian_operand(left, graph));
  NIVOREL_ASSIGN_OR_RETURN(GaussianOperand b, extract_gaussian_operand(right, graph));
  double r = 0.0;
  // A given rho wins. Otherwise a stored correlation is read only when both sides are attributes
  // of one node; a literal side has no node, so r stays 0.
  if (rho) {
    r = *rho;
  } else if (a.attr && a.node && b.attr && b.node && *a.node == *b.node) {
    NIVOREL_ASSIGN_OR_RETURN(r, graph.attr_correlation(*a.node, *a.attr, *b.attr));
  }
  // fmax keeps the product under the square root non-negative.
  double var = (a.variance + b.variance) -
               2.0 * r * std::sqrt(std::fmax(a.variance, 0.0) * std::fmax(b.variance, 0.0));
  // Rounding down to -1e-12 is tolerated. A larger negative, NaN or infinite variance is a
  // Validation failure naming the function.
  if (!std::isfinite(var) || var < -1e-12) {
    return errors::fail(errors::Validation, msg::kImpliedVariance, function_name);
  }
  double d = a.mean - b.mean;
  bool greater = op == BinaryOp::Gt || op == BinaryOp::Ge;
  // With no spread the means alone decide, so strict and non-strict operators agree: equal means
  // give 0 for >= as well as for >.
  if (var <= 1e-18) {
    // Degenerate: the sign of the difference decides; equal means give 0.
    if (greater) return d > 0.0 ? 1.0 : 0.0;
    return d < 0.0 ? 1.0 : 0.0;
  }
  // For prob(A.x > 0): d = 1, var = 1, so the result is Φ(1). For A.x < 0 the complement 1 - Φ(1)
  // is returned.
  double p_greater = expr_utils::norm_cdf(d / std::sqrt(var));
  return greater ? p_greater : 1.0 - p_greater;
}

// An edge variable gives the edge's mean probability. A comparison is passed r = 0, so the same
// attribute on both sides still gets var = 2·variance, and prob(A.x >= A.x) is Φ(0) = 0.5.
ExecResult<double> RuleExprContext::eval_prob(expr_eval::PositionalArgs positional,
                                              const graph::BeliefGraph& graph) const {
  // The named-argument check has run in the dispatcher.
  if (positional.size() != 1) return errors::fail(errors::Internal, msg::kProbArgCount);
  const ExprAst& x = *positional[0];
  // A bare name is looked up only among edge bindings, so a node variable such as A fails as
  // "unknown edge var 'A'".
  if (const auto* v = x.get_if<ExprAst::Var>()) {
    NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, resolve_edge_var(v->name));
    return graph.prob_mean(edge);
  }
  if (const auto* b = x.get_if<ExprAst::Binary>()) {
    // The two sides are taken as independent; a stored correlation is not used.
    return eval_prob_comparison(b->op, *b->left, *b->right, 0.0, "prob", graph);
  }
  // Any other argument form, e.g. the literal 3, is an Internal failure.
  return errors::fail(errors::Internal, msg::kProbForm);
}

// The checks run in order: count, then each named argument, then the rho range, then the
// comparison form. So "prob_correlated(e, rho = 2)" reports rho, not the form.
ExecResult<double> RuleExprContext::eval_prob_correlated(expr_eval::PositionalArgs positional,
                                                         const std::vector<ast::CallArg>& args,
                                                         const graph::BeliefGraph& graph) const {
  if (positional.size() != 1) return errors::fail(errors::Validation, msg::kProbCorrArgCount);
  // Named arguments in call order: a later rho replaces an earlier one.
  std::optional<double> rho;
  for (const ast::CallArg& arg : args) {
    const auto* n = arg.get_if<ast::CallArg::Named>();
    if (n == nullptr) continue;
    // An unknown name fails before its value is evaluated: "q = 1, rho = 1 / 0" reports q, while
    // "rho = 1 / 0, q = 1" reports the division by zero.
    if (n->name != "rho") {
      return errors::fail(errors::Validation, msg::kProbCorrUnknownNamed, n->name);
    }
    ExecResult<double> v = eval(n->value, graph);
    if (!v) return v;
    rho = *v;
  }
  // Only the last rho is range-checked; with "rho = 0.2, rho = 0.5" the comparison uses 0.5.
  if (rho && !is_valid_rho(*rho)) return errors::fail(errors::Validation, msg::kProbCorrRho);
  const auto* b = positional[0]->get_if<ExprAst::Binary>();
  if (b == nullptr) return errors::fail(errors::Validation, msg::kProbCorrForm);
  return eval_prob_comparison(b->op, *b->left, *b->right, rho, "prob_correlated", graph);
}

// Checks run as count, named arguments, p range, rho range, then the event. So "p = 2, rho = 2"
// reports p. With the default p of 0.95, credible(e) is 0 because its probability is 0.75.
ExecResult<double> RuleExprContext::eval_credible(expr_eval::PositionalArgs positional,
                                                  const std::vector<ast::CallArg>& args,
                                                  const graph::BeliefGraph& graph) const {
  if (positional.size() != 1) return errors::fail(errors::Validation, msg::kCredibleArgCount);
  // Named arguments in call order: later ones replace earlier ones.
  double p = 0.95;
  std::optional<double> rho;
  for (const ast::CallArg& arg : args) {
    const auto* n = arg.get_if<ast::CallArg::Named>();
    if (n == nullptr) continue;
    bool is_p = n->name == "p";
    if (!is_p && n->name != "rho") {
      return errors::fail(errors::Validation, msg::kCredibleUnknownNamed, n->name);
    }
    ExecResult<double> v = eval(n->value, graph);
    if (!v) return v;
    if (is_p) {
      p = *v;
    } else {
      rho = *v;
    }
  }
  // p is a closed range: p = 0 and p = 1 are allowed, so credible(1 < 2, p = 1) gives 1 from a
  // degenerate probability of 1.
  if (!std::isfinite(p) || p < 0.0 || p > 1.0) {
    return errors::fail(errors::Validation, msg::kCredibleP);
  }
  if (rho && !is_valid_rho(*rho)) return errors::fail(errors::Validation, msg::kCredibleRho);
  // The comparison is exact: with P = 0.75, p = 0.75 yields 1 and p = 0.7500001 yields 0.
  NIVOREL_ASSIGN_OR_RETURN(double probability, probability_of_event(*positional[0], rho, graph));
  // A NaN probability is not credible.
  return probability >= p ? 1.0 : 0.0;
}

// This reads the same forms as prob, but an unreadable event form is a Validation failure here.
// Passing rho = 1 for A.x >= A.x gives var = 1 + 1 - 2 = 0 and d = 0, hence 0.
ExecResult<double> RuleExprContext::probability_of_event(const ExprAst& event,
                                                         std::optional<double> rho,
                                                         const graph::BeliefGraph& graph) const {
  if (const auto* v = event.get_if<ExprAst::Var>()) {
    NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId edge, resolve_edge_var(v->name));
    return graph.prob_mean(edge);
  }
  if (const auto* b = event.get_if<ExprAst::Binary>()) {
    // Without rho the sides are independent; stored correlations are not used.
    return eval_prob_comparison(b->op, *b->left, *b->right, rho.value_or(0.0), "credible", graph);
  }
  return errors::fail(errors::Validation, msg::kCredibleForm);
}

}  // namespace nivorel::engine::rule_exec
