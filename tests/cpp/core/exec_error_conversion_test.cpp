/*
 * Checks that from_frontend maps each shape of frontend error to an ExecError kind and message:
 * parse text passes through unchanged, plain validation text stays bare, and structured
 * validations and diagnostics gain a "validation error" prefix, plus any context and source range.
 */
#include "core/from_frontend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace nivorel::engine::errors {
namespace {

namespace fe = ::nivorel::errors;

TEST(FrontendErrorConversion, KindsAndMessages) {
  const std::vector<std::tuple<fe::FrontendError, ExecErrorKind, std::string>> cases = {
      {fe::FrontendError::parse(" --> 1:5\n  |\n"), ExecErrorKind::Parse, " --> 1:5\n  |\n"},
      {fe::FrontendError::validation_text("plain text"), ExecErrorKind::Validation, "plain text"},
      {fe::FrontendError::validation("Unknown edge type 'K'",
                                     fe::ValidationContext::BeliefModel{"m"},
                                     fe::SourceRange{2, 1, 5, 2}),
       ExecErrorKind::Validation,
       "validation error [belief_model 'm']: Unknown edge type 'K' (at 2:1-5:2)"},
      {fe::FrontendError::diagnostic({"no candidates", std::nullopt, std::nullopt}),
       ExecErrorKind::Validation, "validation error: no candidates"},
  };
  for (const auto& [in, kind, message] : cases) {
    const ExecError out = from_frontend(in);
    // The expected message is streamed so that a kind mismatch names the failing row.
    EXPECT_EQ(out.kind, kind) << message;
    EXPECT_EQ(out.message, message);
  }
}

}  // namespace
}  // namespace nivorel::engine::errors
