// Every message the resolved expressions, the rule built-ins and prune
// predicates report, in one place. The refusals of binary operators ("division by zero", the
// non-finite result) live with the operators in ir/expr/ops.hpp.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::expr_eval::msg {

using util::Message;

// ---- Evaluator core --------------------------------------------------------
inline constexpr Message<1> kUnboundVariable{"unbound variable '{}'"};
// Message<N> counts the "{}" placeholders of its text, each filled by one argument when the error
// is built. This one takes none; exists_not_evaluated_here reports it, and the prune predicate's
// exists leaf fails with it too.
inline constexpr Message<0> kExistsNotHere{"Exists subqueries must be handled by RuleExprContext"};

// ---- Rule expression context -----------------------------------------------
// The placeholder prints the field's target in tree debug form.
inline constexpr Message<1> kRuleBareField{
    "bare field access not supported; use E[Node.attr]: {}"};
// One placeholder each, filled by the name that could not be resolved.
inline constexpr Message<1> kUnknownFunction{"unknown function '{}'"};
inline constexpr Message<1> kUnknownNodeVar{"unknown node var '{}'"};
inline constexpr Message<1> kUnknownEdgeVar{"unknown edge var '{}'"};
// Same text as kPruneNoNamedArgs, but a separate constant: the prune predicate reports its own as
// a Validation error.
inline constexpr Message<1> kNoNamedArgs{"{}() does not accept named arguments"};

// E, variance, stddev, effective_n ("{}" is the function's name; E reads E[]).
inline constexpr Message<1> kMomentArgCount{"{} expects one positional argument"};
// The function's name fills "{}", as for the argument count above, so one constant serves E,
// variance, stddev and effective_n.
inline constexpr Message<1> kMomentNeedsField{"{} requires a field expression"};
inline constexpr Message<1> kMomentNeedsNodeVar{"{} requires NodeVar.attr"};

// The quantile texts hold no placeholder: the function's name is written into each text.
inline constexpr Message<0> kQuantileNamed{"quantile(): named args not supported"};
inline constexpr Message<0> kQuantileArgCount{"quantile(): requires field and p arguments"};
inline constexpr Message<0> kQuantilePNumeric{"quantile(): p must be numeric"};
// The range is open, so 0 and 1 are refused; credible's p below takes the closed range [0, 1].
inline constexpr Message<0> kQuantilePRange{"quantile(): p must be in (0,1)"};
inline constexpr Message<0> kQuantileNeedsField{
    "quantile(): first argument must be a field expression"};
inline constexpr Message<0> kQuantileNeedsNodeVar{"quantile(): first argument must be NodeVar.attr"};

// The count message names both ci_lo and ci_hi; the other ci texts say only ci().
inline constexpr Message<0> kCiArgCount{"ci_lo/ci_hi() expects field and p"};
inline constexpr Message<0> kCiPNumeric{"ci(): p must be numeric"};
inline constexpr Message<0> kCiPRange{"ci(): p must be in (0,1)"};
inline constexpr Message<0> kCiNeedsField{"ci() requires a field expression"};
inline constexpr Message<0> kCiNeedsNodeVar{"ci() requires NodeVar.attr"};

// cov, corr ("{}" is the function's name).
inline constexpr Message<1> kCovArgCount{"{}() expects two positional NodeVar.attr arguments"};
// The name fills "{}" before the "()" written in the text, so it is passed without parentheses.
inline constexpr Message<1> kCovNeedsField{"{}(): arguments must be NodeVar.attr"};
inline constexpr Message<1> kCovNeedsNodeVar{"{}(): arguments must reference node variables"};

inline constexpr Message<0> kProbArgCount{"prob() expects one positional argument"};
inline constexpr Message<0> kProbForm{"prob(): argument must be an edge variable or comparison"};

inline constexpr Message<0> kProbCorrArgCount{
    "prob_correlated() expects one positional comparison argument"};
inline constexpr Message<1> kProbCorrUnknownNamed{
    "prob_correlated(): unknown named argument '{}'; expected rho"};
// Closed range: rho of exactly -1 or 1 is accepted, NaN and infinities are not.
inline constexpr Message<0> kProbCorrRho{"prob_correlated(): rho must be finite and in [-1, 1]"};
inline constexpr Message<0> kProbCorrForm{
    "prob_correlated(): argument must be a comparison like A.x > B.x"};

// p and rho are the only named arguments credible accepts; any other name fills
// kCredibleUnknownNamed's placeholder.
inline constexpr Message<0> kCredibleArgCount{"credible(): expects one positional event argument"};
inline constexpr Message<1> kCredibleUnknownNamed{
    "credible(): unknown named argument '{}'; expected p or rho"};
inline constexpr Message<0> kCredibleP{"credible(): p must be finite and in [0, 1]"};
inline constexpr Message<0> kCredibleRho{"credible(): rho must be finite and in [-1, 1]"};
inline constexpr Message<0> kCredibleForm{"credible(): event must be an edge variable or comparison"};

inline constexpr Message<0> kDegreeMissingNode{"degree(): missing node argument"};
inline constexpr Message<0> kDegreeNeedsNodeVar{"degree(): first argument must be a node variable"};

// entropy, winner ("{}" is the function's name).
inline constexpr Message<1> kNeedsNodeAndEdgeType{"{}(): requires node and edge_type arguments"};
// For entropy and winner, the function's name fills "{}"; edge_type must be a bare identifier, not
// an expression.
inline constexpr Message<1> kFirstNeedsNodeVar{"{}(): first argument must be a node variable"};
inline constexpr Message<1> kEdgeTypeIdent{"{}(): edge_type must be an identifier"};

inline constexpr Message<0> kWeightArgCount{"weight() expects one positional argument"};
inline constexpr Message<0> kWeightNeedsEdgeVar{"weight(): argument must be an edge variable"};

// Comparisons inside prob, prob_correlated and credible. The operand texts
// name prob() whichever function asked; the others name the function.
inline constexpr Message<0> kOperandForm{"prob(): only supports node.attr or numeric in comparisons"};
inline constexpr Message<0> kOperandNodeVar{"prob(): comparison must reference node variables"};
// Two placeholders, one at each mention of the function, so the caller passes the name twice.
inline constexpr Message<2> kComparisonOnly{"{}(): only supports comparisons like {}(A > B)"};
// Reported when the variance implied by rho and the operands' variances is invalid.
inline constexpr Message<1> kImpliedVariance{
    "{}(): implied variance is invalid (check rho and operand variances)"};

// ---- Prune predicates (all Validation) -------------------------------------
inline constexpr Message<1> kPruneUnsupportedFunction{"unsupported function '{}' in prune predicate"};
inline constexpr Message<1> kPruneNoNamedArgs{"{}() does not accept named arguments"};
inline constexpr Message<1> kPruneSinglePositional{"{}(): expected single positional argument"};
inline constexpr Message<1> kPruneArgumentEdge{"{}(): argument must be 'edge' in prune predicate"};
// Reported for any field access anywhere in a prune predicate, not only inside a call.
inline constexpr Message<0> kPruneFieldAccess{"field access not allowed in prune predicate"};

}  // namespace nivorel::engine::expr_eval::msg
