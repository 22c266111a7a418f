// The word that names an action kind in a RuleAction validation context.
#pragma once

#include "frontend/ast/rule.hpp"

namespace nivorel::errors {

// "let", "set_expectation", "force_absent", "non_bayesian_nudge",
// "soft_update", "delete", "suppress".
[[nodiscard]] const char* action_word(ast::ActionKind kind);

}  // namespace nivorel::errors
