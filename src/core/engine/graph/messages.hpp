// Every message the belief graph's operations report, in one place; the
// groups say the kind each is reported with (errors::fail pairs them).
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::graph::msg {

// Internal: broken invariants.
inline constexpr util::Message<1> kMissingAttr{"missing attr '{}'"};
// Every message here has as many {} slots as its template argument; for example, kBadWeightPrior
// is Message<2> for mean and precision.
inline constexpr util::Message<0> kMissingEdge{"missing edge"};
// Reported as Internal by EdgePosterior::mean_probability when an edge names a group the table
// lacks.
inline constexpr util::Message<0> kMissingGroup{"missing competing group"};
inline constexpr util::Message<0> kMissingEdgeDuringRebuild{"missing edge during rebuild"};
// Reported as Internal by CompetingEdgeGroup::make when the category and concentration counts
// differ.
inline constexpr util::Message<0> kCategoryCountMismatch{
    "Number of categories must match posterior dimensions"};

// Validation: updates refused.
inline constexpr util::Message<0> kObserveOnCompeting{
    "observe() only valid for independent edges; use observe_chosen for competing edges"};
inline constexpr util::Message<0> kForceAbsentOnCompeting{
    "force_absent() only valid for independent edges"};
inline constexpr util::Message<1> kBadDeleteConfidence{
    "delete confidence must be 'low' or 'high', got '{}'"};
inline constexpr util::Message<0> kDeleteOnCompeting{"delete: only supported for independent edges"};
inline constexpr util::Message<1> kBadSuppressWeight{"suppress weight must be finite and > 0, got {}"};
inline constexpr util::Message<0> kSuppressOnCompeting{"suppress: only supported for independent edges"};
inline constexpr util::Message<0> kChosenOnIndependent{
    "observe_edge_chosen() only valid for competing edges"};
inline constexpr util::Message<0> kUnchosenOnIndependent{
    "observe_edge_unchosen() only valid for competing edges"};
inline constexpr util::Message<0> kForcedChoiceOnIndependent{
    "observe_edge_forced_choice() only valid for competing edges"};
// Reported by mean_probability and DirichletPosterior::observe_unchosen when a category index is
// not below the group's size.
inline constexpr util::Message<0> kCategoryOutOfBounds{"Category index out of bounds"};
// Returned for any group whose size is not exactly 2, including one-category groups.
inline constexpr util::Message<0> kUnchosenNotBinary{
    "observe_unchosen is only conjugate for binary categorical groups; use observe_chosen "
    "with an explicit chosen category for K>2"};
inline constexpr util::Message<1> kBadWeightObservationPrecision{
    "edge weight observation precision must be finite and > 0, got {}"};
inline constexpr util::Message<1> kNoWeightPosterior{
    "edge {} does not declare a continuous weight posterior"};
inline constexpr util::Message<2> kBadWeightPrior{
    "edge weight prior must have finite mean and positive finite precision, got mean={} "
    "precision={}"};
// The first two slots are the two name parts, and the third is the value given.
inline constexpr util::Message<3> kBadSelfCorrelation{
    "self-correlation for '{}.{}' must be 1, got {}"};
inline constexpr util::Message<1> kBadCorrelation{
    "attribute correlation must be finite and in [-1, 1], got {}"};

// Validation: broken preconditions of the posterior constructors.
inline constexpr util::Message<0> kDirichletEmpty{
    "Dirichlet posterior requires at least one category"};
// DirichletPosterior::check reports this for the first value that is not > 0, NaN included; empty
// input reports kDirichletEmpty before it.
inline constexpr util::Message<0> kDirichletNotPositive{"All Dirichlet concentrations must be > 0"};

}  // namespace nivorel::engine::graph::msg
