/*
 * Maps a front-end error onto the engine's error. A parse error stays Parse, and validation errors
 * and diagnostics both become Validation.
 */
#include "core/engine/errors.hpp"

#include <utility>

namespace nivorel::engine::errors {

ExecError from_frontend(::nivorel::errors::FrontendError error) {
  using FE = ::nivorel::errors::FrontendError;
  switch (error.kind()) {
    case FE::Kind::Parse:
      return ExecError::parse(std::move(error.as<FE::Parse>().text));
    case FE::Kind::Validation:
      return ExecError::validation(std::move(error.as<FE::Validation>().text));
    case FE::Kind::Diagnostic:
      return ExecError::validation(error.as<FE::Diagnostic>().diagnostic.display());
  }
  // Reached only when the kind matches none of the three cases above.
  return ExecError::internal("unknown front-end error");
}

}  // namespace nivorel::engine::errors
