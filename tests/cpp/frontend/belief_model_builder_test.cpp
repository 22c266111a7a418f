// Schemas, belief models and their posteriors: canonical parameter names,
// categorical priors and every message source text can raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decl_builder_support.hpp"

namespace nivorel::parser {
namespace {

using testing::built;
using testing::error_text;

// Duplicate node and edge blocks are kept as separate entries in source order, not merged. The
// attribute list has no separator between `name: Whatever` and `score: Real`, and `Whatever` is no
// known type, yet both parse. The second schema uses `schema`, `node` and `edge` as names.
TEST(SchemaBuilder, NodesAttributesAndEdgesAsWritten) {
  auto p = built(R"(
    schema S {
      node Person { age: Int; name: Whatever  score: Real }
      edge Knows { }
      node Empty { }
      node Person { age: Int }
      edge Knows { /* twice */ }
    }
    schema schema { node node { edge: node } }
  )");
  ASSERT_EQ(p.schemas.size(), 2u);
  const auto& s = p.schemas[0];
  EXPECT_EQ(s.name, "S");
  // The three nodes are Person, Empty and the second Person, in written order.
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_EQ(s.nodes[0].name, "Person");
  // The missing `;` before `score` still yields three separate attributes.
  ASSERT_EQ(s.nodes[0].attrs.size(), 3u);
  // Type names are stored verbatim; nothing here checks them against a set of known types.
  EXPECT_EQ(s.nodes[0].attrs[1], (ast::AttrDef{"name", "Whatever"}));
  EXPECT_EQ(s.nodes[0].attrs[2], (ast::AttrDef{"score", "Real"}));
  EXPECT_TRUE(s.nodes[1].attrs.empty());
  // The repeated Person block holds only its own attribute; the first block's attributes are not
  // copied into it.
  EXPECT_EQ(s.nodes[2], (ast::NodeDef{"Person", {{"age", "Int"}}}));
  // Both Knows edges are kept; the comment inside the second body adds nothing to it.
  EXPECT_EQ(s.edges, (std::vector<ast::EdgeDef>{{"Knows"}, {"Knows"}}));
  // Keywords are not reserved.
  EXPECT_EQ(p.schemas[1].name, "schema");
  EXPECT_EQ(p.schemas[1].nodes[0].name, "node");
  EXPECT_EQ(p.schemas[1].nodes[0].attrs[0], (ast::AttrDef{"edge", "node"}));
}

// Within a node block, repeated attributes are kept and `;` between lines is optional. Within an
// edge block, the `exist` line is single-valued, while `weight` is a separate optional slot.
TEST(BeliefModelBuilder, NamesSourceAndSlotsInOrder) {
  const std::string src =
      "belief_model M on S {\n"
      "  // people\n"
      "  node P { a ~ Gaussian(mean = 1) b ~ GaussianPosterior(precision = 2); a ~ Gaussian(mean = 3) }\n"
      "  edge K { exist ~ Bernoulli(prior = 0.5) }\n"
      "  node Q { }\n"
      "  edge L { weight ~ Gaussian(mean = 0) exist ~ Bernoulli(prior = 0.1) exist~Bernoulli(prior = 0.2) }\n"
      "}";
  auto p = built(src);
  ASSERT_EQ(p.belief_models.size(), 1u);
  const auto& m = p.belief_models[0];
  EXPECT_EQ(m.name, "M");
  EXPECT_EQ(m.on_schema, "S");
  // The model body has the first `{` in the text, so source runs from that brace to the closing
  // one, comment line included.
  EXPECT_EQ(m.source, src.substr(src.find('{')));
  // Q's empty body still produces an entry, giving two nodes.
  ASSERT_EQ(m.nodes.size(), 2u);
  EXPECT_EQ(m.nodes[0].node_type, "P");
  ASSERT_EQ(m.nodes[0].attrs.size(), 3u);  // the repeated attribute is kept
  EXPECT_EQ(m.nodes[0].attrs[0].first, "a");
  EXPECT_EQ(m.nodes[0].attrs[1].first, "b");
  EXPECT_EQ(m.nodes[0].attrs[2].first, "a");
  // `mean` is stored under its canonical name `prior_mean`, and the integer 3 prints as 3.0.
  EXPECT_EQ(ast::debug_string(m.nodes[0].attrs[2].second),
            R"(Gaussian { params: [("prior_mean", 3.0)] })");
  EXPECT_TRUE(m.nodes[1].attrs.empty());
  ASSERT_EQ(m.edges.size(), 2u);
  EXPECT_EQ(m.edges[0].edge_type, "K");
  // K writes no weight line, so its weight slot stays empty.
  EXPECT_FALSE(m.edges[0].weight);
  // The later exist line replaces the earlier one; the weight line is kept.
  EXPECT_EQ(m.edges[1].edge_type, "L");
  // Of the two exist lines (0.1, then 0.2) only the last survives; `exist~Bernoulli` without
  // spaces parses the same.
  EXPECT_EQ(ast::debug_string(m.edges[1].exist), R"(Bernoulli { params: [("prior", 0.2)] })");
  ASSERT_TRUE(m.edges[1].weight);
  EXPECT_EQ(ast::debug_string(*m.edges[1].weight), R"(Gaussian { params: [("prior_mean", 0.0)] })");
}

// One table row: the posterior text as written after `a ~`, and what posterior_outcome must return
// for it.
struct PosteriorCase {
  std::string posterior;
  std::string expected;  // the printed posterior, or the error text
};

// Builds `node N { a ~ <posterior> }` and prints the posterior or the error.
std::string posterior_outcome(const std::string& posterior) {
  // Schema S is never declared here, yet the posterior tests below expect a printed result, so
  // building a belief model does not look up its schema.
  auto program = parse_program("belief_model M on S { node N { a ~ " + posterior + " } }");
  if (!program) {
    // A failure of another error kind maps to a fixed sentinel, so it can never equal an expected
    // message.
    const auto* parse = program.error().get_if<errors::FrontendError::Parse>();
    return parse ? parse->text : "<not a parse error>";
  }
  // `at` throws on an empty list instead of reading past it, so a model that builds without the
  // expected node fails loudly.
  return ast::debug_string(program->belief_models.at(0).nodes.at(0).attrs.at(0).second);
}

TEST(PosteriorBuilder, GaussianAndBernoulliParameterNames) {
  const std::vector<PosteriorCase> cases = {
      {"Gaussian(mean = 1, precision = 2)",
       R"(Gaussian { params: [("prior_mean", 1.0), ("prior_precision", 2.0)] })"},
      {"GaussianPosterior(mean = 1, precision = 2)",
       R"(Gaussian { params: [("prior_mean", 1.0), ("prior_precision", 2.0)] })"},
      {"Gaussian(precision = 2, mean = 1, mean = 3)",
       R"(Gaussian { params: [("prior_precision", 2.0), ("prior_mean", 1.0), ("prior_mean", 3.0)] })"},
      // Only the exact names are mapped; others stay as written.
      {"Gaussian(Mean = 1, prior_mean = 2, corr_b = -0.5, observation_precision = 4, weight = 1)",
       R"(Gaussian { params: [("Mean", 1.0), ("prior_mean", 2.0), ("corr_b", -0.5), ("observation_precision", 4.0), ("weight", 1.0)] })"},
      {"Bernoulli(prior = 0.3, weight = 4)",
       R"(Bernoulli { params: [("prior", 0.3), ("pseudo_count", 4.0)] })"},
      {"BernoulliPosterior(mean = 1, precision = 2, Weight = 3)",
       R"(Bernoulli { params: [("mean", 1.0), ("precision", 2.0), ("Weight", 3.0)] })"},
      {"Gaussian(mean = -0, precision = 0.00001)",
       R"(Gaussian { params: [("prior_mean", -0.0), ("prior_precision", 1e-5)] })"},
      {"Gaussian(mean = 1" + std::string(400, '0') + ")", R"(Gaussian { params: [("prior_mean", inf)] })"},
      {"Gaussian(mean = 12345678901234567890)", R"(Gaussian { params: [("prior_mean", 1.2345678901234567e19)] })"},
  };
  // Streaming the input into the failure message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(posterior_outcome(c.posterior), c.expected) << c.posterior;
}

// `group_by` may be written as an identifier or a string; both store the same text. A prior of
// `uniform` becomes Uniform carrying the pseudo_count, and a numeric array becomes Explicit.
// Categories are None unless given, and may hold an empty string.
TEST(PosteriorBuilder, CategoricalPriorsGroupByAndCategories) {
  const std::vector<PosteriorCase> cases = {
      {"Categorical(group_by = source, prior = uniform, pseudo_count = 2)",
       R"(Categorical { group_by: "source", prior: Uniform { pseudo_count: 2.0 }, categories: None })"},
      {"CategoricalPosterior(group_by = \"source\", prior = [1, 2, 3], categories = [\"a\", \"b\", \"c\"])",
       R"(Categorical { group_by: "source", prior: Explicit { concentrations: [1.0, 2.0, 3.0] }, categories: Some(["a", "b", "c"]) })"},
      // Between pseudo_count and an array prior the later one decides.
      {"Categorical(group_by = source, pseudo_count = 2, prior = [1, 1])",
       R"(Categorical { group_by: "source", prior: Explicit { concentrations: [1.0, 1.0] }, categories: None })"},
      {"Categorical(group_by = source, prior = [1, 1], pseudo_count = 2)",
       R"(Categorical { group_by: "source", prior: Uniform { pseudo_count: 2.0 }, categories: None })"},
      // uniform in all three forms records nothing.
      {"Categorical(group_by = source, prior = \"uniform\", pseudo_count = 3)",
       R"(Categorical { group_by: "source", prior: Uniform { pseudo_count: 3.0 }, categories: None })"},
      {"Categorical(pseudo_count = 3, prior = uniform, group_by = source)",
       R"(Categorical { group_by: "source", prior: Uniform { pseudo_count: 3.0 }, categories: None })"},
      // Later group_by and categories replace earlier ones.
      {"Categorical(group_by = a, group_by = b, pseudo_count = 1, categories = [\"x\"], categories = [\"y\", \"\"])",
       R"(Categorical { group_by: "b", prior: Uniform { pseudo_count: 1.0 }, categories: Some(["y", ""]) })"},
      {"Categorical(group_by = \"\", prior = [0.5])",
       R"(Categorical { group_by: "", prior: Explicit { concentrations: [0.5] }, categories: None })"},
  };
  // Each row is checked independently, labelled with its input on failure.
  for (const auto& c : cases) EXPECT_EQ(posterior_outcome(c.posterior), c.expected) << c.posterior;
}

// Since a uniform prior records nothing, `prior = uniform` alone leaves no prior and fails as
// missing. `uniform` is refused as a group_by value. Identifier and string priors have separate
// messages; the string form echoes the text without quotes. Parameter names are case-sensitive, so
// `Group_by` is unknown.
TEST(PosteriorBuilder, CategoricalErrors) {
  const std::vector<PosteriorCase> cases = {
      {"Categorical(group_by = source, prior = uniform)", "Missing prior parameter"},
      {"Categorical(prior = [1, 2])", "Missing group_by parameter"},
      {"Categorical(categories = [\"a\"])", "Missing group_by parameter"},
      {"Categorical(group_by = uniform, prior = [1])", "Invalid group_by value: uniform"},
      {"Categorical(group_by = 3, prior = [1])", "group_by parameter must be a string or identifier"},
      {"Categorical(group_by = [1], prior = [1])", "group_by parameter must be a string or identifier"},
      {"Categorical(group_by = [\"a\"], prior = [1])", "group_by parameter must be a string or identifier"},
      {"Categorical(group_by = source, prior = flat)",
       "Unknown prior identifier: flat (expected 'uniform' or array)"},
      {"Categorical(group_by = source, prior = Uniform)",
       "Unknown prior identifier: Uniform (expected 'uniform' or array)"},
      {"Categorical(group_by = source, prior = \"flat\")", "Unknown prior string: flat (expected 'uniform')"},
      {"Categorical(group_by = source, prior = \"\")", "Unknown prior string:  (expected 'uniform')"},
      {"Categorical(group_by = source, categories = [1, 2])", "categories parameter must be an array of strings"},
      {"Categorical(group_by = source, categories = uniform)", "categories parameter must be an array of strings"},
      {"Categorical(group_by = source, categories = \"a\")", "categories parameter must be an array of strings"},
      {"Categorical(group_by = source, pseudo_count = \"2\")", "pseudo_count parameter must be a number"},
      {"Categorical(group_by = source, pseudo_count = uniform)", "pseudo_count parameter must be a number"},
      {"Categorical(group_by = source, pseudo_count = [2])", "pseudo_count parameter must be a number"},
      {"Categorical(group_by = source, concentration = [1])", "Unknown categorical parameter: concentration"},
      {"Categorical(Group_by = source)", "Unknown categorical parameter: Group_by"},
      // The first fault in parameter order is reported, before the final checks.
      {"Categorical(prior = flat, bogus = 1)", "Unknown prior identifier: flat (expected 'uniform' or array)"},
      {"Categorical(bogus = 1, prior = flat)", "Unknown categorical parameter: bogus"},
  };
  // Exact message equality: any change to the wording must change these rows too.
  for (const auto& c : cases) EXPECT_EQ(posterior_outcome(c.posterior), c.expected) << c.posterior;
}

// A prior written as a plain number or as an array of strings names no prior.
// Dropping it silently would let the program compile whenever pseudo_count
// is also given, with the user's value lost; it is rejected instead.
TEST(PosteriorBuilder, PriorThatNamesNoPriorIsRejected) {
  // The message echoes the prior as written, keeping the double space inside the array. With
  // `prior = 1` and no pseudo_count the result is still "Invalid prior", not "Missing prior
  // parameter", so this check fires before the final checks.
  const std::vector<PosteriorCase> cases = {
      {"Categorical(group_by = source, pseudo_count = 2, prior = 5)",
       "Invalid prior: 5 (expected 'uniform' or an array of numbers)"},
      {"Categorical(group_by = source, prior = -0.5, pseudo_count = 2)",
       "Invalid prior: -0.5 (expected 'uniform' or an array of numbers)"},
      {"Categorical(group_by = source, prior = [\"a\",  \"b\"], pseudo_count = 2)",
       "Invalid prior: [\"a\",  \"b\"] (expected 'uniform' or an array of numbers)"},
      {"Categorical(group_by = source, prior = 1)",
       "Invalid prior: 1 (expected 'uniform' or an array of numbers)"},
  };
  for (const auto& c : cases) EXPECT_EQ(posterior_outcome(c.posterior), c.expected) << c.posterior;
}

// Every edge needs an exist line. Any posterior error, in any block or slot, turns the whole
// program into that one error.
TEST(BeliefModelBuilder, EdgeWithoutExistLineAndFailuresEndTheModel) {
  // An edge with only a weight line fails because exist is required.
  EXPECT_EQ(error_text("belief_model M on S { edge E { weight ~ Gaussian(mean = 0) } }"),
            "Missing exist posterior for edge");
  // An empty edge body fails the same way as one with only a weight line.
  EXPECT_EQ(error_text("belief_model M on S { edge E { } }"), "Missing exist posterior for edge");
  // A bad posterior in the weight line fails even with a good exist line.
  EXPECT_EQ(error_text("belief_model M on S { edge E { exist ~ Bernoulli(prior = 0.5) "
                       "weight ~ Categorical(group_by = source) } }"),
            "Missing prior parameter");
  // The second node block's fault fails the whole model.
  EXPECT_EQ(error_text("belief_model M on S { node A { x ~ Gaussian(mean = 0) } "
                       "node B { y ~ Categorical(group_by = source, prior = flat) } }"),
            "Unknown prior identifier: flat (expected 'uniform' or array)");
}

}  // namespace
}  // namespace nivorel::parser
