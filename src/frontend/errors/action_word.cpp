/*
 * Maps each ActionKind to its source keyword with an exhaustive switch, so each enumerator returns
 * its own literal.
 */
#include "frontend/errors/action_word.hpp"

namespace nivorel::errors {

const char* action_word(ast::ActionKind kind) {
  switch (kind) {
    case ast::ActionKind::Let: return "let";
    case ast::ActionKind::SetExpectation: return "set_expectation";
    case ast::ActionKind::ForceAbsent: return "force_absent";
    case ast::ActionKind::NonBayesianNudge: return "non_bayesian_nudge";
    case ast::ActionKind::SoftUpdate: return "soft_update";
    case ast::ActionKind::Delete: return "delete";
    case ast::ActionKind::Suppress: return "suppress";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace nivorel::errors
