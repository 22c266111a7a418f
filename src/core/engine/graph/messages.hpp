// Every message the belief graph's operations report, in one place: the
// texts first, then one factory per text that pairs it with its error kind.
#pragma once

#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "util/message.hpp"

namespace nivorel::engine::graph::messages {

using errors::ExecError;

// Broken internal invariants.
inline constexpr util::Message<1> kMissingAttr{"missing attr '{}'"};
inline constexpr util::Message<0> kMissingEdge{"missing edge"};
inline constexpr util::Message<0> kMissingGroup{"missing competing group"};
inline constexpr util::Message<0> kMissingEdgeDuringRebuild{"missing edge during rebuild"};
inline constexpr util::Message<0> kCategoryCountMismatch{
    "Number of categories must match posterior dimensions"};

// Updates refused.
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
inline constexpr util::Message<0> kCategoryOutOfBounds{"Category index out of bounds"};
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
inline constexpr util::Message<3> kBadSelfCorrelation{
    "self-correlation for '{}.{}' must be 1, got {}"};
inline constexpr util::Message<1> kBadCorrelation{
    "attribute correlation must be finite and in [-1, 1], got {}"};

// Broken preconditions of the posterior constructors.
inline constexpr util::Message<0> kDirichletEmpty{
    "Dirichlet posterior requires at least one category"};
inline constexpr util::Message<0> kDirichletNotPositive{"All Dirichlet concentrations must be > 0"};

inline ExecError missing_attr(std::string_view attr) {
  return errors::error(errors::Internal, kMissingAttr, attr);
}
inline ExecError missing_edge() { return errors::error(errors::Internal, kMissingEdge); }
inline ExecError missing_group() { return errors::error(errors::Internal, kMissingGroup); }
inline ExecError missing_edge_during_rebuild() {
  return errors::error(errors::Internal, kMissingEdgeDuringRebuild);
}
inline ExecError category_count_mismatch() {
  return errors::error(errors::Internal, kCategoryCountMismatch);
}

inline ExecError observe_on_competing() {
  return errors::error(errors::Validation, kObserveOnCompeting);
}
inline ExecError force_absent_on_competing() {
  return errors::error(errors::Validation, kForceAbsentOnCompeting);
}
inline ExecError bad_delete_confidence(std::string_view lowered) {
  return errors::error(errors::Validation, kBadDeleteConfidence, lowered);
}
inline ExecError delete_on_competing() {
  return errors::error(errors::Validation, kDeleteOnCompeting);
}
inline ExecError bad_suppress_weight(double w) {
  return errors::error(errors::Validation, kBadSuppressWeight, w);
}
inline ExecError suppress_on_competing() {
  return errors::error(errors::Validation, kSuppressOnCompeting);
}
inline ExecError chosen_on_independent() {
  return errors::error(errors::Validation, kChosenOnIndependent);
}
inline ExecError unchosen_on_independent() {
  return errors::error(errors::Validation, kUnchosenOnIndependent);
}
inline ExecError forced_choice_on_independent() {
  return errors::error(errors::Validation, kForcedChoiceOnIndependent);
}
inline ExecError category_out_of_bounds() {
  return errors::error(errors::Validation, kCategoryOutOfBounds);
}
inline ExecError unchosen_not_binary() {
  return errors::error(errors::Validation, kUnchosenNotBinary);
}
inline ExecError bad_weight_observation_precision(double tau) {
  return errors::error(errors::Validation, kBadWeightObservationPrecision, tau);
}
inline ExecError no_weight_posterior(EdgeId edge) {
  return errors::error(errors::Validation, kNoWeightPosterior, debug_text(edge));
}
inline ExecError bad_weight_prior(double mean, double precision) {
  return errors::error(errors::Validation, kBadWeightPrior, mean, precision);
}
inline ExecError bad_self_correlation(NodeId node, std::string_view attr, double rho) {
  return errors::error(errors::Validation, kBadSelfCorrelation, node.value, attr, rho);
}
inline ExecError bad_correlation(double rho) {
  return errors::error(errors::Validation, kBadCorrelation, rho);
}
inline ExecError dirichlet_empty() { return errors::error(errors::Validation, kDirichletEmpty); }
inline ExecError dirichlet_not_positive() {
  return errors::error(errors::Validation, kDirichletNotPositive);
}

}  // namespace nivorel::engine::graph::messages
