// Every message the belief graph's operations report, in one place.
#pragma once

#include <string>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "util/number_format.hpp"

namespace nivorel::engine::graph::messages {

using errors::ExecError;

inline ExecError missing_attr(std::string_view attr) {
  return ExecError::internal("missing attr '" + std::string(attr) + "'");
}
inline ExecError missing_edge() { return ExecError::internal("missing edge"); }
inline ExecError missing_group() { return ExecError::internal("missing competing group"); }
inline ExecError missing_edge_during_rebuild() {
  return ExecError::internal("missing edge during rebuild");
}

inline ExecError observe_on_competing() {
  return ExecError::validation(
      "observe() only valid for independent edges; use observe_chosen for competing edges");
}
inline ExecError force_absent_on_competing() {
  return ExecError::validation("force_absent() only valid for independent edges");
}
inline ExecError bad_delete_confidence(std::string_view lowered) {
  return ExecError::validation("delete confidence must be 'low' or 'high', got '" +
                               std::string(lowered) + "'");
}
inline ExecError delete_on_competing() {
  return ExecError::validation("delete: only supported for independent edges");
}
inline ExecError bad_suppress_weight(double w) {
  return ExecError::validation("suppress weight must be finite and > 0, got " +
                               util::fmt_display(w));
}
inline ExecError suppress_on_competing() {
  return ExecError::validation("suppress: only supported for independent edges");
}
inline ExecError chosen_on_independent() {
  return ExecError::validation("observe_edge_chosen() only valid for competing edges");
}
inline ExecError unchosen_on_independent() {
  return ExecError::validation("observe_edge_unchosen() only valid for competing edges");
}
inline ExecError forced_choice_on_independent() {
  return ExecError::validation("observe_edge_forced_choice() only valid for competing edges");
}
inline ExecError category_out_of_bounds() {
  return ExecError::validation("Category index out of bounds");
}
inline ExecError unchosen_not_binary() {
  return ExecError::validation(
      "observe_unchosen is only conjugate for binary categorical groups; use observe_chosen "
      "with an explicit chosen category for K>2");
}
inline ExecError bad_weight_observation_precision(double tau) {
  return ExecError::validation("edge weight observation precision must be finite and > 0, got " +
                               util::fmt_display(tau));
}
inline ExecError no_weight_posterior(EdgeId edge) {
  return ExecError::validation("edge " + debug_text(edge) +
                               " does not declare a continuous weight posterior");
}
inline ExecError bad_weight_prior(double mean, double precision) {
  return ExecError::validation(
      "edge weight prior must have finite mean and positive finite precision, got mean=" +
      util::fmt_display(mean) + " precision=" + util::fmt_display(precision));
}
inline ExecError bad_self_correlation(NodeId node, std::string_view attr, double rho) {
  return ExecError::validation("self-correlation for '" + std::to_string(node.value) + "." +
                               std::string(attr) + "' must be 1, got " + util::fmt_display(rho));
}
inline ExecError bad_correlation(double rho) {
  return ExecError::validation("attribute correlation must be finite and in [-1, 1], got " +
                               util::fmt_display(rho));
}

// Broken preconditions of the posterior constructors.
inline ExecError dirichlet_empty() {
  return ExecError::validation("Dirichlet posterior requires at least one category");
}
inline ExecError dirichlet_not_positive() {
  return ExecError::validation("All Dirichlet concentrations must be > 0");
}
inline ExecError category_count_mismatch() {
  return ExecError::internal("Number of categories must match posterior dimensions");
}

}  // namespace nivorel::engine::graph::messages
