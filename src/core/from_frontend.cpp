#include "core/from_frontend.hpp"

#include <utility>

#include "core/messages.hpp"

namespace nivorel::engine::errors {

// Converts a front-end error into an engine error by switching on its kind and moving the error's
// text into a Parse or Validation error.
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
  // Reached only for a kind value outside the listed cases, which becomes an Internal error.
  return errors::error(errors::Internal, msg::kUnknownFrontendError);
}

}  // namespace nivorel::engine::errors
