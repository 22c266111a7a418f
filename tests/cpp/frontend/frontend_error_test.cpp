/*
 * Checks the text that the frontend's error types print and the values their factory functions
 * build. ValidationContext renders each kind as a phrase quoting its names. ValidationDiagnostic
 * prefixes its message with "validation error", adding the context in brackets and the span in an
 * "(at ...)" suffix when they are present. FrontendError's factories are checked by the kind they
 * report, and action_word is checked to give the snake_case word for each ActionKind listed.
 */
#include "frontend/errors/frontend_error.hpp"
#include "frontend/errors/action_word.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nivorel::errors {
namespace {

// Names go inside single quotes, except the edge type of a prune predicate, which is shown bare
// after prune_edges.
TEST(ValidationContextDisplay, EveryKind) {
  const std::vector<std::pair<ValidationContext, std::string>> cases = {
      {ValidationContext::BeliefModel{"m"}, "belief_model 'm'"},
      {ValidationContext::Evidence{"ev"}, "evidence 'ev'"},
      {ValidationContext::RuleWhere{"r"}, "rule 'r' where clause"},
      {ValidationContext::RuleAction{"r", "suppress"}, "rule 'r' action 'suppress'"},
      {ValidationContext::FlowMetric{"f", "m"}, "flow 'f' metric 'm'"},
      {ValidationContext::PrunePredicate{"f", "g", "REL"}, "flow 'f' graph 'g' prune_edges REL predicate"},
      // Names are shown as written, without escaping.
      {ValidationContext::BeliefModel{"a'b\n"}, "belief_model 'a'b\n'"},
  };
  for (const auto& [ctx, want] : cases) EXPECT_EQ(ctx.display(), want);
}

TEST(ValidationDiagnosticDisplay, OptionalPieces) {
  // A span prints as start line:column-end line:column, so {12, 5, 12, 19} shows as 12:5-12:19.
  const SourceRange span{12, 5, 12, 19};
  const std::vector<std::pair<ValidationDiagnostic, std::string>> cases = {
      {{"Unknown model 'x'", std::nullopt, std::nullopt}, "validation error: Unknown model 'x'"},
      {{"bad", ValidationContext::RuleWhere{"r"}, std::nullopt},
       "validation error [rule 'r' where clause]: bad"},
      {{"bad", ValidationContext::Evidence{"e"}, span},
       "validation error [evidence 'e']: bad (at 12:5-12:19)"},
      {{"bad", std::nullopt, SourceRange{1, 1, 3, 2}}, "validation error: bad (at 1:1-3:2)"},
      {{"", std::nullopt, std::nullopt}, "validation error: "},
      {{"m", std::nullopt, SourceRange{4294967295u, 0, 0, 0}},
       "validation error: m (at 4294967295:0-0:0)"},
  };
  for (const auto& [diag, want] : cases) EXPECT_EQ(diag.display(), want);
}

TEST(FrontendErrorValues, ConstructorsBuildTheirVariant) {
  const FrontendError d =
      FrontendError::validation("msg", ValidationContext::BeliefModel{"m"}, SourceRange{1, 2, 3, 4});
  ASSERT_EQ(d.kind(), FrontendError::Kind::Diagnostic);
  const auto& diag = d.as<FrontendError::Diagnostic>().diagnostic;
  EXPECT_EQ(diag.message, "msg");
  EXPECT_EQ(diag.context, ValidationContext(ValidationContext::BeliefModel{"m"}));
  EXPECT_EQ(diag.span, (SourceRange{1, 2, 3, 4}));
  EXPECT_EQ(FrontendError::parse("p").kind(), FrontendError::Kind::Parse);
  EXPECT_EQ(FrontendError::validation_text("v").as<FrontendError::Validation>().text, "v");
}

TEST(ActionWords, FollowActionOrder) {
  const std::vector<std::pair<ast::ActionKind, std::string>> cases = {
      {ast::ActionKind::Let, "let"},
      {ast::ActionKind::SetExpectation, "set_expectation"},
      {ast::ActionKind::ForceAbsent, "force_absent"},
      {ast::ActionKind::NonBayesianNudge, "non_bayesian_nudge"},
      {ast::ActionKind::SoftUpdate, "soft_update"},
      {ast::ActionKind::Delete, "delete"},
      {ast::ActionKind::Suppress, "suppress"},
  };
  for (const auto& [kind, want] : cases) EXPECT_EQ(action_word(kind), want);
}

}  // namespace
}  // namespace nivorel::errors
