// Converting a front-end error into the engine's error, for the compile
// entry: kept apart from core/engine/errors.hpp so that engine files do not
// pull in the front end's error types.
#pragma once

#include "core/engine/errors.hpp"
#include "frontend/errors/frontend_error.hpp"

namespace nivorel::engine::errors {

// Converts a front-end error (consumed): Parse -> Parse with the text,
// Validation -> Validation with the text, Diagnostic -> Validation with the
// diagnostic's display text.
[[nodiscard]] ExecError from_frontend(::nivorel::errors::FrontendError error);

}  // namespace nivorel::engine::errors
