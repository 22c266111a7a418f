// Every message text of semantic validation, in one place.
//
// Each text's "{}" holes are filled in order by util::format. Numbers are
// passed already formatted in display form (util::fmt_display), posterior
// types in their printed tree form.
#pragma once

#include "util/message.hpp"

namespace nivorel::validate {

namespace msg {

// ---- Belief models ---------------------------------------------------------
inline constexpr util::Message<2> kUnknownSchema{"Belief model '{}' references unknown schema '{}'"};
// The template argument of each Message equals the number of "{}" holes in its text.
inline constexpr util::Message<2> kNodeTypeNotInSchema{"Node type '{}' not found in schema '{}'"};
// The holes are the node type and attribute, written as 'type.attr', followed by the schema.
inline constexpr util::Message<3> kAttrNotInSchema{"Attribute '{}.{}' not found in schema '{}'"};
// Reported when one attribute of a node type appears twice in the same belief model; the third
// hole names the model.
inline constexpr util::Message<3> kAttrDeclaredTwice{"Attribute '{}.{}' declared multiple times in belief model '{}'"};
// The first hole is a subject text such as kSubjectNodeAttr, and the second is the printed
// posterior type.
inline constexpr util::Message<2> kMustUseGaussian{"{} must use GaussianPosterior, got {}"};
inline constexpr util::Message<2> kEdgeTypeNotInSchema{"Edge type '{}' not found in schema '{}'"};
// The third hole takes the earlier declaration, in whatever form the caller formats it.
inline constexpr util::Message<3> kEdgeTypeDeclaredTwice{"Edge type '{}' declared multiple times in belief model '{}' (previous: {})"};

// Subjects that Gaussian and Bernoulli messages begin with.
inline constexpr util::Message<2> kSubjectNodeAttr{"node attribute '{}.{}'"};
// Used as the first hole of Bernoulli messages about edge existence.
inline constexpr util::Message<1> kSubjectEdgeExist{"edge '{}.exist'"};
// Used as the first hole of Gaussian messages about edge weights.
inline constexpr util::Message<1> kSubjectEdgeWeight{"edge '{}.weight'"};

// Gaussian parameters.
inline constexpr util::Message<3> kGaussNotFinite{"{} GaussianPosterior parameter '{}' must be finite, got {}"};
inline constexpr util::Message<1> kGaussPriorMeanTwice{"{} GaussianPosterior parameter 'prior_mean' declared multiple times"};
inline constexpr util::Message<1> kGaussPriorPrecisionTwice{"{} GaussianPosterior parameter 'prior_precision' declared multiple times"};
// Zero fails this range as well as negatives, since the bound is strict.
inline constexpr util::Message<2> kGaussPriorPrecisionRange{"{} GaussianPosterior 'prior_precision' must be > 0, got {}"};
inline constexpr util::Message<1> kGaussObsPrecisionTwice{"{} GaussianPosterior parameter 'observation_precision' declared multiple times"};
inline constexpr util::Message<2> kGaussObsPrecisionRange{"{} GaussianPosterior 'observation_precision' must be > 0, got {}"};
inline constexpr util::Message<2> kGaussUnknownParam{"{} GaussianPosterior has unknown parameter '{}'"};
// A correlation parameter that names no target attribute gets this text.
inline constexpr util::Message<2> kGaussCorrNoTarget{"{} GaussianPosterior correlation parameter '{}' must specify a target attribute"};
// Both ends of the range are allowed, unlike the open ranges used for precisions.
inline constexpr util::Message<3> kGaussCorrRange{"{} GaussianPosterior correlation '{}' must be in [-1, 1], got {}"};
inline constexpr util::Message<2> kGaussCorrTwice{"{} GaussianPosterior correlation '{}' declared multiple times"};

// Correlations between attributes of one node block.
inline constexpr util::Message<3> kCorrUnknownAttr{"{} Gaussian correlation '{}' references unknown attribute '{}'"};
// The holes are the subject and the value given for an attribute paired with itself.
inline constexpr util::Message<2> kCorrSelf{"{} Gaussian self-correlation must be 1, got {}"};
// The holes are two 'type.attr' pairs followed by the two differing values.
inline constexpr util::Message<6> kCorrConflict{"Conflicting Gaussian correlation values for '{}.{}' and '{}.{}': {} vs {}"};

// Edge existence.
inline constexpr util::Message<3> kBernNotFinite{"{} BernoulliPosterior parameter '{}' must be finite, got {}"};
inline constexpr util::Message<1> kBernPriorTwice{"{} BernoulliPosterior parameter 'prior' declared multiple times"};
// Both 0 and 1 are excluded, so a prior of exactly 0 or 1 fails.
inline constexpr util::Message<2> kBernPriorRange{"{} BernoulliPosterior 'prior' must be in (0, 1), got {}"};
inline constexpr util::Message<1> kBernPseudoCountTwice{"{} BernoulliPosterior parameter 'pseudo_count' declared multiple times"};
inline constexpr util::Message<2> kBernPseudoCountRange{"{} BernoulliPosterior 'pseudo_count' must be > 0, got {}"};
inline constexpr util::Message<2> kBernUnknownParam{"{} BernoulliPosterior has unknown parameter '{}'"};
// Takes only the subject, with no printed type, unlike kMustUseGaussian.
inline constexpr util::Message<1> kExistFamily{"{} must use BernoulliPosterior or CategoricalPosterior for edge existence"};
// The hole takes the given group_by value.
inline constexpr util::Message<1> kCatGroupBy{"CategoricalPosterior 'group_by' must be 'source' (got '{}'; 'destination' is not yet implemented)"};
inline constexpr util::Message<1> kCatPseudoCount{"CategoricalPosterior 'pseudo_count' must be finite and > 0, got {}"};
inline constexpr util::Message<0> kCatPriorEmpty{"CategoricalPosterior explicit prior array cannot be empty"};
// The holes are the element's index and its value.
inline constexpr util::Message<2> kCatPriorElement{"CategoricalPosterior prior array element {} must be finite and > 0, got {}"};
inline constexpr util::Message<0> kCatCategoriesEmpty{"CategoricalPosterior 'categories' cannot be empty when provided"};
inline constexpr util::Message<0> kCatCategoryBlank{"CategoricalPosterior 'categories' cannot contain empty names"};
inline constexpr util::Message<1> kCatCategoryTwice{"CategoricalPosterior 'categories' contains duplicate '{}'"};

// ---- Evidence --------------------------------------------------------------
inline constexpr util::Message<2> kEvidenceUnknownModel{"Evidence '{}' references unknown belief model '{}'"};
// Raised by check_evidence when a Bernoulli existence is observed with a choice mode; the second
// hole is the mode's printed name.
inline constexpr util::Message<2> kEdgeIndependentMode{"Edge '{}' is independent; use 'present' or 'absent', not '{}'"};
// The reverse case, a Categorical existence observed with a non-choice mode.
inline constexpr util::Message<2> kEdgeCompetingMode{"Edge '{}' has competing posterior; use 'chosen', 'unchosen', or 'forced_choice', not '{}'"};
// Used only for weight observations, because edge observations of an undeclared type pass.
inline constexpr util::Message<2> kEdgeNotDeclared{"Edge '{}' is not declared in belief model '{}'"};
inline constexpr util::Message<1> kEdgeNoWeightPosterior{"Edge '{}' does not declare a weight posterior but evidence observes weight"};
inline constexpr util::Message<2> kEdgeWeightMustBeGaussian{"Edge '{}.weight' must use GaussianPosterior, got {}"};
// The hole takes the precision as formatted by util::fmt_display.
inline constexpr util::Message<1> kEdgeWeightPrecision{"Edge weight precision must be finite and > 0, got {}"};

// ---- Rules -----------------------------------------------------------------
inline constexpr util::Message<2> kRuleUnknownMode{"Rule '{}' has unknown mode '{}' (expected 'for_each' or 'fixpoint')"};
// The hole takes the name of the let variable.
inline constexpr util::Message<1> kLetShadows{"let variable '{}' shadows an existing binding"};
inline constexpr util::Message<1> kUnknownNodeVar{"unknown node variable '{}'"};
inline constexpr util::Message<1> kUnknownEdgeVar{"unknown edge variable '{}'"};

// Rule expressions. The argument checks of built-in calls and their texts
// are rows of the built-in table (frontend/builtins/builtin_table.cpp); the
// two texts for a side of a comparison are shared by prob, prob_correlated
// and credible.
inline constexpr util::Message<1> kUnknownVariable{"unknown variable '{}'"};
inline constexpr util::Message<0> kBareFieldInRule{"Bare field access in rule expression is not allowed; use E[NodeVar.attr] or prob(...)"};
inline constexpr util::Message<0> kExistsOnlyInWhere{"exists subqueries are only allowed in rule where clauses"};
// Raised for a side that is a field whose target is not a bound node variable.
inline constexpr util::Message<0> kProbOperandNotNodeVar{"prob(): comparison must reference node variables"};
// Raised for a side that is neither a number nor a field.
inline constexpr util::Message<0> kProbOperandForm{"prob(): only supports node.attr or numeric in comparisons"};

// ---- Flows -----------------------------------------------------------------
inline constexpr util::Message<2> kSelectTooFew{"flow '{}' graph '{}': select_model requires at least two candidates"};
inline constexpr util::Message<2> kSelectSelf{"flow '{}' graph '{}': select_model cannot reference itself"};
inline constexpr util::Message<3> kSelectUnknown{"flow '{}' graph '{}': unknown select_model candidate '{}'"};
inline constexpr util::Message<3> kSelectDuplicate{"flow '{}' graph '{}': duplicate select_model candidate '{}'"};
// The holes are the flow, the metric, and the missing graph name.
inline constexpr util::Message<3> kMetricUnknownGraph{"flow '{}' metric '{}' references unknown graph '{}'"};

// Metric expressions (built-in calls: see the built-in table).
inline constexpr util::Message<0> kBareNodeVar{"bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)"};
inline constexpr util::Message<0> kValueOutsideFold{"'value' is only valid inside fold_nodes step"};
inline constexpr util::Message<1> kUnknownMetricVariable{"unknown metric variable '{}'"};
inline constexpr util::Message<0> kBareFieldInMetric{"bare field access not supported in metric; use E[node.attr]"};
inline constexpr util::Message<0> kExistsInMetric{"exists subqueries not supported in metric expressions"};
// The hole takes the name of the called function.
inline constexpr util::Message<1> kUnsupportedNodeFn{"unsupported function '{}' in node metric expression"};

}  // namespace msg
}  // namespace nivorel::validate
