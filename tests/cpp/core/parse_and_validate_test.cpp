/*
 * Checks how parse_and_validate reports its two stages. A syntax failure returns a Parse error
 * with the parser's rendered caret text and stops before any semantic check. A semantic failure
 * returns a Validation error with the diagnostic text. Valid source yields the same tree that the
 * parser alone builds.
 */
#include "core/parse_and_validate.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "frontend/parser/builders.hpp"

namespace nivorel {
namespace {

using engine::errors::ExecErrorKind;

// One flow runs over a model, which sits on a schema, and the flow reads evidence, so every stage
// passes.
constexpr std::string_view valid_source = R"(
schema Social { node Person { score: Real } edge Knows { } }
belief_model Trust on Social {
  node Person { score ~ Gaussian(mean = 0, precision = 1) }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Seen on Trust { observe Person["ann"].score = 1.5 }
flow Main on Trust { graph g = from_evidence Seen export g as "out" }
)";

TEST(ParseAndValidate, SyntaxErrorIsParseKindWithTheRenderedText) {
  // Input ends after the schema name, so the caret falls at column 9, just past "schema S".
  const auto result = parse_and_validate("schema S");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ExecErrorKind::Parse);
  EXPECT_EQ(result.error().message,
            " --> 1:9\n  |\n1 | schema S\n  |         ^---\n  |\n  = expected block_schema");
}

TEST(ParseAndValidate, SyntaxErrorStopsBeforeValidation) {
  // The model's schema does not exist, but the trailing text does not parse.
  const auto result = parse_and_validate("belief_model M on Nowhere { }\nschema S");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ExecErrorKind::Parse);
}

TEST(ParseAndValidate, SemanticFailureIsValidationKindWithTheDiagnosticText) {
  const auto result = parse_and_validate("belief_model M on Nowhere { }");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ExecErrorKind::Validation);
  EXPECT_TRUE(result.error().message.starts_with(
      "validation error [belief_model 'M']: Belief model 'M' references unknown schema 'Nowhere'"))
      << result.error().message;
}

TEST(ParseAndValidate, ValidSourceGivesTheBuiltTree) {
  const auto result = parse_and_validate(valid_source);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto built = parser::parse_program(valid_source);
  ASSERT_TRUE(built.has_value());
  // Equality with the tree from parse_program shows that validation leaves the parsed program
  // unchanged.
  EXPECT_EQ(*result, *built);
  EXPECT_EQ(result->flows.size(), 1u);
}

}  // namespace
}  // namespace nivorel
