// Every message text of semantic validation, in one place.
//
// Templates hold "{}" placeholders, filled in order by `format_msg`. Numbers
// are passed already formatted in display form (util::fmt_display), posterior
// types in their printed tree form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace nivorel::validate {

// Fills the "{}" placeholders of `tmpl` with `args`, in order. Placeholders
// beyond the arguments stay as written; inserted text is never re-scanned.
std::string format_msg(std::string_view tmpl, std::initializer_list<std::string_view> args);

namespace msg {

// ---- Belief models ---------------------------------------------------------
inline constexpr std::string_view kUnknownSchema =
    "Belief model '{}' references unknown schema '{}'";
inline constexpr std::string_view kNodeTypeNotInSchema = "Node type '{}' not found in schema '{}'";
inline constexpr std::string_view kAttrNotInSchema = "Attribute '{}.{}' not found in schema '{}'";
inline constexpr std::string_view kAttrDeclaredTwice =
    "Attribute '{}.{}' declared multiple times in belief model '{}'";
inline constexpr std::string_view kMustUseGaussian = "{} must use GaussianPosterior, got {}";
inline constexpr std::string_view kEdgeTypeNotInSchema = "Edge type '{}' not found in schema '{}'";
inline constexpr std::string_view kEdgeTypeDeclaredTwice =
    "Edge type '{}' declared multiple times in belief model '{}' (previous: {})";

// Subjects that Gaussian and Bernoulli messages begin with.
inline constexpr std::string_view kSubjectNodeAttr = "node attribute '{}.{}'";
inline constexpr std::string_view kSubjectEdgeExist = "edge '{}.exist'";
inline constexpr std::string_view kSubjectEdgeWeight = "edge '{}.weight'";

// Gaussian parameters.
inline constexpr std::string_view kGaussNotFinite =
    "{} GaussianPosterior parameter '{}' must be finite, got {}";
inline constexpr std::string_view kGaussPriorMeanTwice =
    "{} GaussianPosterior parameter 'prior_mean' declared multiple times";
inline constexpr std::string_view kGaussPriorPrecisionTwice =
    "{} GaussianPosterior parameter 'prior_precision' declared multiple times";
inline constexpr std::string_view kGaussPriorPrecisionRange =
    "{} GaussianPosterior 'prior_precision' must be > 0, got {}";
inline constexpr std::string_view kGaussObsPrecisionTwice =
    "{} GaussianPosterior parameter 'observation_precision' declared multiple times";
inline constexpr std::string_view kGaussObsPrecisionRange =
    "{} GaussianPosterior 'observation_precision' must be > 0, got {}";
inline constexpr std::string_view kGaussUnknownParam = "{} GaussianPosterior has unknown parameter '{}'";
inline constexpr std::string_view kGaussCorrNoTarget =
    "{} GaussianPosterior correlation parameter '{}' must specify a target attribute";
inline constexpr std::string_view kGaussCorrRange =
    "{} GaussianPosterior correlation '{}' must be in [-1, 1], got {}";
inline constexpr std::string_view kGaussCorrTwice =
    "{} GaussianPosterior correlation '{}' declared multiple times";

// Correlations between attributes of one node block.
inline constexpr std::string_view kCorrUnknownAttr =
    "{} Gaussian correlation '{}' references unknown attribute '{}'";
inline constexpr std::string_view kCorrSelf = "{} Gaussian self-correlation must be 1, got {}";
inline constexpr std::string_view kCorrConflict =
    "Conflicting Gaussian correlation values for '{}.{}' and '{}.{}': {} vs {}";

// Edge existence.
inline constexpr std::string_view kBernNotFinite =
    "{} BernoulliPosterior parameter '{}' must be finite, got {}";
inline constexpr std::string_view kBernPriorTwice =
    "{} BernoulliPosterior parameter 'prior' declared multiple times";
inline constexpr std::string_view kBernPriorRange = "{} BernoulliPosterior 'prior' must be in (0, 1), got {}";
inline constexpr std::string_view kBernPseudoCountTwice =
    "{} BernoulliPosterior parameter 'pseudo_count' declared multiple times";
inline constexpr std::string_view kBernPseudoCountRange =
    "{} BernoulliPosterior 'pseudo_count' must be > 0, got {}";
inline constexpr std::string_view kBernUnknownParam = "{} BernoulliPosterior has unknown parameter '{}'";
inline constexpr std::string_view kExistFamily =
    "{} must use BernoulliPosterior or CategoricalPosterior for edge existence";
inline constexpr std::string_view kCatGroupBy =
    "CategoricalPosterior 'group_by' must be 'source' (got '{}'; 'destination' is not yet implemented)";
inline constexpr std::string_view kCatPseudoCount =
    "CategoricalPosterior 'pseudo_count' must be finite and > 0, got {}";
inline constexpr std::string_view kCatPriorEmpty = "CategoricalPosterior explicit prior array cannot be empty";
inline constexpr std::string_view kCatPriorElement =
    "CategoricalPosterior prior array element {} must be finite and > 0, got {}";
inline constexpr std::string_view kCatCategoriesEmpty =
    "CategoricalPosterior 'categories' cannot be empty when provided";
inline constexpr std::string_view kCatCategoryBlank =
    "CategoricalPosterior 'categories' cannot contain empty names";
inline constexpr std::string_view kCatCategoryTwice = "CategoricalPosterior 'categories' contains duplicate '{}'";

// ---- Evidence --------------------------------------------------------------
inline constexpr std::string_view kEvidenceUnknownModel =
    "Evidence '{}' references unknown belief model '{}'";
inline constexpr std::string_view kEdgeIndependentMode =
    "Edge '{}' is independent; use 'present' or 'absent', not '{}'";
inline constexpr std::string_view kEdgeCompetingMode =
    "Edge '{}' has competing posterior; use 'chosen', 'unchosen', or 'forced_choice', not '{}'";
inline constexpr std::string_view kEdgeNotDeclared = "Edge '{}' is not declared in belief model '{}'";
inline constexpr std::string_view kEdgeNoWeightPosterior =
    "Edge '{}' does not declare a weight posterior but evidence observes weight";
inline constexpr std::string_view kEdgeWeightMustBeGaussian = "Edge '{}.weight' must use GaussianPosterior, got {}";
inline constexpr std::string_view kEdgeWeightPrecision = "Edge weight precision must be finite and > 0, got {}";

// ---- Rules -----------------------------------------------------------------
inline constexpr std::string_view kRuleUnknownMode =
    "Rule '{}' has unknown mode '{}' (expected 'for_each' or 'fixpoint')";
inline constexpr std::string_view kLetShadows = "let variable '{}' shadows an existing binding";
inline constexpr std::string_view kUnknownNodeVar = "unknown node variable '{}'";
inline constexpr std::string_view kUnknownEdgeVar = "unknown edge variable '{}'";

// Rule expressions.
inline constexpr std::string_view kUnknownVariable = "unknown variable '{}'";
inline constexpr std::string_view kBareFieldInRule =
    "Bare field access in rule expression is not allowed; use E[NodeVar.attr] or prob(...)";
inline constexpr std::string_view kExistsOnlyInWhere = "exists subqueries are only allowed in rule where clauses";
inline constexpr std::string_view kExpectedSinglePositional = "{}: expected single positional argument";
inline constexpr std::string_view kMustBeNodeVarAttr = "{}: must be NodeVar.attr";
inline constexpr std::string_view kMustBeFieldAccess = "{}: must be a field access expression";
inline constexpr std::string_view kQuantileArgCount = "{}(): expected field and numeric p";
inline constexpr std::string_view kPMustBeNumeric = "{}(): p must be numeric";
inline constexpr std::string_view kCovArgCount = "{}(): expected two positional NodeVar.attr arguments";
inline constexpr std::string_view kProbArgCount = "prob(): expected single positional argument";
inline constexpr std::string_view kProbMustBeEdgeVar = "prob(): argument must be an edge variable";
inline constexpr std::string_view kProbComparisonOnly = "prob(): only supports comparisons like prob(A > B)";
inline constexpr std::string_view kProbOperandNotNodeVar = "prob(): comparison must reference node variables";
inline constexpr std::string_view kProbOperandForm = "prob(): only supports node.attr or numeric in comparisons";
inline constexpr std::string_view kProbCorrArgCount =
    "prob_correlated(): expected single positional comparison argument";
inline constexpr std::string_view kProbCorrUnknownNamed =
    "prob_correlated(): unknown named argument '{}'; expected rho";
inline constexpr std::string_view kProbCorrNotComparison =
    "prob_correlated(): argument must be a comparison expression";
inline constexpr std::string_view kProbCorrComparisonOnly =
    "prob_correlated(): only supports comparisons like prob_correlated(A > B)";
inline constexpr std::string_view kCredibleArgCount = "credible(): expected single positional event argument";
inline constexpr std::string_view kCredibleUnknownNamed =
    "credible(): unknown named argument '{}'; expected p or rho";
inline constexpr std::string_view kCredibleComparisonOnly =
    "credible(): only supports comparisons like credible(A > B)";
inline constexpr std::string_view kCredibleForm =
    "credible(): argument must be an edge variable or comparison expression";
inline constexpr std::string_view kWeightArgCount = "weight(): expected single positional edge variable argument";
inline constexpr std::string_view kWeightMustBeEdgeVar = "weight(): argument must be an edge variable";
inline constexpr std::string_view kDegreeMissingNode = "degree(): missing node argument";
inline constexpr std::string_view kDegreeFirstNodeVar = "degree(): first argument must be a node variable";
inline constexpr std::string_view kNeedsNodeAndEdgeType = "{}(): requires node and edge_type arguments";
inline constexpr std::string_view kFirstMustBeNodeVar = "{}(): first argument must be a node variable";
inline constexpr std::string_view kEdgeTypeMustBeIdent = "{}(): edge_type must be an identifier";

// ---- Flows -----------------------------------------------------------------
inline constexpr std::string_view kSelectTooFew = "flow '{}' graph '{}': select_model requires at least two candidates";
inline constexpr std::string_view kSelectSelf = "flow '{}' graph '{}': select_model cannot reference itself";
inline constexpr std::string_view kSelectUnknown = "flow '{}' graph '{}': unknown select_model candidate '{}'";
inline constexpr std::string_view kSelectDuplicate = "flow '{}' graph '{}': duplicate select_model candidate '{}'";
inline constexpr std::string_view kMetricUnknownGraph = "flow '{}' metric '{}' references unknown graph '{}'";

// Metric expressions.
inline constexpr std::string_view kBareNodeVar =
    "bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)";
inline constexpr std::string_view kValueOutsideFold = "'value' is only valid inside fold_nodes step";
inline constexpr std::string_view kUnknownMetricVariable = "unknown metric variable '{}'";
inline constexpr std::string_view kBareFieldInMetric = "bare field access not supported in metric; use E[node.attr]";
inline constexpr std::string_view kExistsInMetric = "exists subqueries not supported in metric expressions";
inline constexpr std::string_view kNodeFnOnePositional = "{}[] expects one positional argument";
inline constexpr std::string_view kNodeQuantileArgs = "{}(): requires node.attr and numeric p";
inline constexpr std::string_view kMetricDegreeFirst = "degree(): first argument must be 'node'";
inline constexpr std::string_view kMetricEntropyArgs = "entropy(): requires node and edge_type arguments";
inline constexpr std::string_view kMetricEntropyFirst = "entropy(): first argument must be 'node' in metric expressions";
inline constexpr std::string_view kMetricEntropyEdgeType = "entropy(): edge_type must be an identifier";
inline constexpr std::string_view kUnsupportedNodeFn = "unsupported function '{}' in node metric expression";
inline constexpr std::string_view kBuilderMissingPart = "{}: missing '{}' argument";
inline constexpr std::string_view kAvgDegreeMinProb = "avg_degree: 'min_prob' must be numeric";
inline constexpr std::string_view kNodeFieldWithNode = "metric node function requires node.attr with 'node' variable";
inline constexpr std::string_view kNodeFieldExpr = "metric node function requires a field expression";

// Prune predicates.
inline constexpr std::string_view kPruneOnePositional = "{}(): expected single positional argument";
inline constexpr std::string_view kPruneArgMustBeEdge = "{}(): argument must be 'edge' in prune_edges predicate";

}  // namespace msg
}  // namespace nivorel::validate
