// Evidence checks: the belief model reference, observation modes against the
// edge's existence posterior, and weight observations.
#include <cmath>
#include <string>

#include "frontend/ast/debug_print.hpp"
#include "util/number_format.hpp"
#include "frontend/validate/messages.hpp"
#include "frontend/validate/stage_checks.hpp"

namespace nivorel::validate {

namespace {

// The first edge block of the model with this edge type.
const ast::EdgeBeliefDecl* find_edge_block(const ast::BeliefModel& model, std::string_view edge_type) {
  // A linear scan, so when an edge type is declared twice the earlier block is the one checked.
  for (const ast::EdgeBeliefDecl& e : model.edges) {
    if (e.edge_type == edge_type) return &e;
  }
  return nullptr;
}

// Every other mode counts as a non-choice mode.
bool is_choice_mode(ast::EvidenceMode m) {
  return m == ast::EvidenceMode::Chosen || m == ast::EvidenceMode::Unchosen ||
         m == ast::EvidenceMode::ForcedChoice;
}

}  // namespace

CheckResult check_evidence(const ast::ProgramAst& program, const ast::EvidenceDef& evidence,
                           std::optional<errors::SourceRange> span) {
  // Every failure carries the evidence context and the same span.
  const errors::ValidationContext context = errors::ValidationContext::Evidence{evidence.name};
  auto fail = [&](std::string message) -> CheckResult {
    return util::fail(validation_error(std::move(message), context, span));
  };

  const ast::BeliefModel* model = find_belief_model(program, evidence.on_model);
  // An unknown model stops the check before any observation is looked at.
  if (model == nullptr) return fail(util::format(msg::kEvidenceUnknownModel, evidence.name, evidence.on_model));

  // The first failing observation returns, and later ones are not examined.
  for (const ast::ObserveStmt& obs : evidence.observations) {
    if (const auto* edge = obs.get_if<ast::ObserveStmt::Edge>()) {
      // An edge type the model does not declare passes here.
      const ast::EdgeBeliefDecl* block = find_edge_block(*model, edge->edge_type);
      if (block == nullptr) continue;
      const bool choice = is_choice_mode(edge->mode);
      // Bernoulli existence rejects the choice modes and Categorical requires them. Any other
      // existence type accepts every mode.
      if (block->exist.is<ast::PosteriorType::Bernoulli>() && choice) {
        return fail(util::format(msg::kEdgeIndependentMode, edge->edge_type, ast::evidence_mode_name(edge->mode)));
      }
      if (block->exist.is<ast::PosteriorType::Categorical>() && !choice) {
        return fail(util::format(msg::kEdgeCompetingMode, edge->edge_type, ast::evidence_mode_name(edge->mode)));
      }
    } else if (const auto* w = obs.get_if<ast::ObserveStmt::EdgeWeight>()) {
      const ast::EdgeBeliefDecl* block = find_edge_block(*model, w->edge_type);
      // Unlike an edge observation, a weight observation on an undeclared edge type fails.
      if (block == nullptr) return fail(util::format(msg::kEdgeNotDeclared, w->edge_type, model->name));
      if (!block->weight) return fail(util::format(msg::kEdgeNoWeightPosterior, w->edge_type));
      if (!block->weight->is<ast::PosteriorType::Gaussian>()) {
        return fail(util::format(msg::kEdgeWeightMustBeGaussian, w->edge_type, ast::debug_string(*block->weight)));
      }
      // The precision is optional, but when given it must be finite and positive: 0.0, a negative
      // value, infinity and NaN all fail.
      if (w->precision && !(std::isfinite(*w->precision) && *w->precision > 0.0)) {
        return fail(util::format(msg::kEdgeWeightPrecision, util::fmt_display(*w->precision)));
      }
    }
    // Attribute observations are not checked here.
  }
  return {};
}

}  // namespace nivorel::validate
