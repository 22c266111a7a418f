// Every message that building a graph from evidence reports, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::evidence::msg {

// ---- Context -----------------------------------------------------------------
inline constexpr util::Message<2> kUnknownBeliefModel{
    "Evidence '{}' references unknown belief model '{}'"};
inline constexpr util::Message<2> kUnknownSchema{"Belief model '{}' references unknown schema '{}'"};

// ---- Nodes, attribute priors and correlations ---------------------------------
inline constexpr util::Message<2> kNodeTypeNotInSchema{"Node type '{}' not found in schema '{}'"};
inline constexpr util::Message<2> kNodeTypeNotInModel{
    "Node type '{}' not declared in belief model '{}'"};
// Filled by collect_correlations with the parameter, the node type, the attribute and the model's
// name, when a parameter is exactly "corr_" and names no partner attribute.
inline constexpr util::Message<4> kBareCorrelationParam{
    "Invalid Gaussian correlation parameter '{}' on '{}.{}' in belief model '{}'"};
// The second placeholder gets the whole parameter name, prefix included, and the fourth the
// partner read from the text after "corr_".
inline constexpr util::Message<5> kCorrelationUnknownAttr{
    "Correlation parameter '{}.{} = {}' references unknown attribute '{}' in belief model '{}'"};
// Raised for NaN, infinite values or a magnitude above 1. The second placeholder holds the full
// corr_ parameter, not the partner's name.
inline constexpr util::Message<3> kCorrelationRange{
    "Correlation '{}.{}' must be finite and in [-1, 1], got {}"};
// "Exactly" allows a difference from 1 of up to 1e-12, the tolerance collect_correlations uses.
inline constexpr util::Message<3> kSelfCorrelation{"Self-correlation '{}.{}' must be exactly 1, got {}"};
// The two attribute names come from the byte-wise ordered pair key, not from the order of
// declaration. The last two values are the one stored first and the later one, which differ by
// more than 1e-12.
inline constexpr util::Message<7> kConflictingCorrelation{
    "Conflicting correlation declarations for '{}.{}' and '{}.{}' in belief model '{}': {} vs {}"};
// Filled with the attribute and the node type only, so the model's name is not shown.
inline constexpr util::Message<2> kAttrNotInModel{
    "Attribute '{}' not declared for node type '{}' in belief model"};
// The placeholder receives the declared posterior's debug string.
inline constexpr util::Message<1> kAttrNotGaussian{"Node attributes must use GaussianPosterior, got {}"};

// ---- Edges, competing groups and observations ----------------------------------
inline constexpr util::Message<2> kEdgeTypeNotInModel{
    "Edge type '{}' not declared in belief model '{}'"};
inline constexpr util::Message<3> kDestinationNotAllowed{
    "Destination '{}' is not allowed for categorical edge '{}'; expected one of {}"};
// The second value appears quoted inside brackets after the first.
inline constexpr util::Message<2> kMissingSourceNode{"Missing source node: {}[\"{}\"]"};
inline constexpr util::Message<2> kMissingDestinationNode{"Missing destination node: {}[\"{}\"]"};
inline constexpr util::Message<2> kMissingNode{"Missing node: {}[\"{}\"]"};
inline constexpr util::Message<1> kNoWeightPosterior{
    "Edge '{}' does not declare weight posterior but evidence observes weight"};
inline constexpr util::Message<2> kWeightNotGaussian{"Edge '{}.weight' must use GaussianPosterior, got {}"};
inline constexpr util::Message<1> kEdgeTypeNotInSchema{"Edge type '{}' not found in schema"};
inline constexpr util::Message<1> kEdgePosteriorUnsupported{"Edge posterior type not supported: {}"};
inline constexpr util::Message<1> kGroupByUnsupported{
    "CategoricalPosterior with group_by='{}' not yet supported (only 'source')"};
inline constexpr util::Message<2> kDynamicCategory{
    "Dynamic category discovery is not supported for competing edge '{}': destination {} is "
    "outside the fixed category set"};
inline constexpr util::Message<3> kEdgeNotPlanned{
    "Edge '{}' from {} to {} missing from the planned edges"};
inline constexpr util::Message<2> kExplicitPriorLength{
    "Explicit CategoricalPrior must match fixed category count (got {}, expected {})"};

// What was being built when memory ran out (run_limits/building.hpp).
inline constexpr util::Message<1> kBuildingGraph{"building a graph from evidence on belief model '{}'"};

}  // namespace nivorel::engine::evidence::msg
