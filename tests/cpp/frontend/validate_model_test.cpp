// Belief model and evidence checks, and the order in which validation runs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "frontend/validate/validate.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;
using ast::PosteriorType;

// These helpers build posterior and prior values for the cases below without spelling out the AST
// types each time.
PosteriorType gaussian(ast::PosteriorParams params = {}) { return PosteriorType::Gaussian{std::move(params)}; }
PosteriorType bernoulli(ast::PosteriorParams params = {}) { return PosteriorType::Bernoulli{std::move(params)}; }
PosteriorType categorical(std::string group_by, ast::CategoricalPrior prior,
                          std::optional<std::vector<std::string>> categories = std::nullopt) {
  return PosteriorType::Categorical{std::move(group_by), std::move(prior), std::move(categories)};
}
ast::CategoricalPrior uniform(double c) { return ast::CategoricalPrior::Uniform{c}; }
ast::CategoricalPrior explicit_prior(std::vector<double> v) { return ast::CategoricalPrior::Explicit{std::move(v)}; }

constexpr double kInf = std::numeric_limits<double>::infinity();

// Schema S: node P {x, y, z}, node Q {w}; edges K, C, W. Model M on S: the
// attribute x of P, independent K, competing C, W with a weight posterior.
ast::ProgramAst base_program() {
  // The base program that every case edits is rebuilt fresh each time, so an edit in one case
  // never leaks into another.
  ast::ProgramAst p;
  p.schemas.push_back(ast::Schema{"S",
                                  {ast::NodeDef{"P", {{"x", "float"}, {"y", "float"}, {"z", "float"}}},
                                   ast::NodeDef{"Q", {{"w", "float"}}}},
                                  {{"K"}, {"C"}, {"W"}}});
  ast::BeliefModel m;
  m.name = "M";
  m.on_schema = "S";
  m.nodes.push_back(ast::NodeBeliefDecl{"P", {{"x", gaussian({{"prior_mean", 0}, {"prior_precision", 1}})}}});
  m.edges.push_back(ast::EdgeBeliefDecl{"K", bernoulli({{"prior", 0.5}}), std::nullopt});
  m.edges.push_back(ast::EdgeBeliefDecl{"C", categorical("source", uniform(3)), std::nullopt});
  // W has a Bernoulli existence posterior with default parameters and a Gaussian weight posterior.
  // K and C declare no weight.
  m.edges.push_back(ast::EdgeBeliefDecl{"W", bernoulli(), gaussian({{"prior_mean", 1}})});
  p.belief_models.push_back(std::move(m));
  return p;
}

// These helpers always reach into the first model, and into its first node block and first
// attribute (P.x) or its first edge block (K).
ast::BeliefModel& model(ast::ProgramAst& p) { return p.belief_models[0]; }
ast::PosteriorType& x_posterior(ast::ProgramAst& p) { return model(p).nodes[0].attrs[0].second; }
void set_x(ast::ProgramAst& p, ast::PosteriorParams params) { x_posterior(p) = gaussian(std::move(params)); }
// The new attribute is appended to the P block after x with a Gaussian posterior, so the cases can
// add a second, duplicate or correlated attribute.
void add_attr(ast::ProgramAst& p, std::string name, ast::PosteriorParams params) {
  model(p).nodes[0].attrs.emplace_back(std::move(name), gaussian(std::move(params)));
}
void set_exist(ast::ProgramAst& p, PosteriorType exist) { model(p).edges[0].exist = std::move(exist); }

// edit is applied to a fresh base program, and expected is compared with message_of of the
// whole-program validation.
struct Case {
  const char* label;
  std::function<void(ast::ProgramAst&)> edit;
  std::string expected;  // the message, or "ok"
};

std::vector<Case> model_cases() {
  // These are the context prefixes the messages carry for P.x and for K's existence posterior.
  const std::string px = "node attribute 'P.x' ";
  const std::string kx = "edge 'K.exist' ";
  return {
      {"valid model", [](auto&) {}, "ok"},
      {"unknown schema, no blocks",
       [](auto& p) {
         // With both block lists emptied, the unknown schema is still reported, so the model-level
         // check does not depend on any block.
         model(p).on_schema = "Nope";
         model(p).nodes.clear();
         model(p).edges.clear();
       },
       "Belief model 'M' references unknown schema 'Nope'"},
      {"unknown node type", [](auto& p) { model(p).nodes[0].node_type = "R"; }, "Node type 'R' not found in schema 'S'"},
      {"attribute not in schema", [](auto& p) { add_attr(p, "w", {}); }, "Attribute 'P.w' not found in schema 'S'"},
      {"attribute twice", [](auto& p) { add_attr(p, "x", {}); },
       "Attribute 'P.x' declared multiple times in belief model 'M'"},
      {"two blocks of one node type are separate",
       [](auto& p) { model(p).nodes.push_back(ast::NodeBeliefDecl{"P", {{"x", gaussian()}}}); }, "ok"},
      {"attribute family", [](auto& p) { x_posterior(p) = bernoulli({{"prior", 0.5}}); },
       px + "must use GaussianPosterior, got Bernoulli { params: [(\"prior\", 0.5)] }"},
      // Gaussian parameters.
      {"infinite before any name test", [](auto& p) { set_x(p, {{"bogus", kInf}}); },
       px + "GaussianPosterior parameter 'bogus' must be finite, got inf"},
      {"not a number", [](auto& p) { set_x(p, {{"prior_mean", std::nan("")}}); },
       px + "GaussianPosterior parameter 'prior_mean' must be finite, got NaN"},
      {"prior_mean twice", [](auto& p) { set_x(p, {{"prior_mean", 1}, {"prior_mean", 2}}); },
       px + "GaussianPosterior parameter 'prior_mean' declared multiple times"},
      {"prior_precision twice before range", [](auto& p) { set_x(p, {{"prior_precision", 1}, {"prior_precision", 0}}); },
       px + "GaussianPosterior parameter 'prior_precision' declared multiple times"},
      {"prior_precision zero", [](auto& p) { set_x(p, {{"prior_precision", 0}}); },
       px + "GaussianPosterior 'prior_precision' must be > 0, got 0"},
      {"observation_precision twice", [](auto& p) { set_x(p, {{"observation_precision", 1}, {"observation_precision", 1}}); },
       px + "GaussianPosterior parameter 'observation_precision' declared multiple times"},
      {"observation_precision small negative", [](auto& p) { set_x(p, {{"observation_precision", -1e-7}}); },
       px + "GaussianPosterior 'observation_precision' must be > 0, got -0.0000001"},
      {"unknown parameter", [](auto& p) { set_x(p, {{"Prior_mean", 1}}); },
       px + "GaussianPosterior has unknown parameter 'Prior_mean'"},
      {"correlation without target", [](auto& p) { set_x(p, {{"corr_", 0.5}}); },
       px + "GaussianPosterior correlation parameter 'corr_' must specify a target attribute"},
      {"correlation range before target lookup", [](auto& p) { set_x(p, {{"corr_nope", 1.5}}); },
       px + "GaussianPosterior correlation 'corr_nope' must be in [-1, 1], got 1.5"},
      {"large value written out", [](auto& p) { set_x(p, {{"corr_y", 1e23}}); },
       px + "GaussianPosterior correlation 'corr_y' must be in [-1, 1], got 100000000000000000000000"},
      {"correlation twice", [](auto& p) { set_x(p, {{"corr_y", 0.5}, {"corr_y", 0.5}}); },
       px + "GaussianPosterior correlation 'corr_y' declared multiple times"},
      // Correlations between attributes.
      {"correlation with unknown attribute", [](auto& p) { set_x(p, {{"corr_y", 0.5}}); },
       px + "Gaussian correlation 'corr_y' references unknown attribute 'y'"},
      {"correlation with a later attribute", [](auto& p) {
         // The target of corr_y is declared after x and is still found, so target lookup covers
         // the whole block, not just earlier attributes.
         set_x(p, {{"corr_y", 0.5}});
         add_attr(p, "y", {});
       }, "ok"},
      {"self-correlation within tolerance", [](auto& p) { set_x(p, {{"corr_x", 1 - 1e-13}}); }, "ok"},
      {"self-correlation", [](auto& p) { set_x(p, {{"corr_x", 0.99}}); },
       px + "Gaussian self-correlation must be 1, got 0.99"},
      {"agreeing pair", [](auto& p) {
         // Both sides state 0.3, so the pair is consistent.
         set_x(p, {{"corr_y", 0.3}});
         add_attr(p, "y", {{"corr_x", 0.3}});
       }, "ok"},
      {"conflicting pair", [](auto& p) {
         // Each attribute states a different value for the same pair, and the conflict names both
         // values.
         set_x(p, {{"corr_y", 0.5}});
         add_attr(p, "y", {{"corr_x", 0.4}});
       }, "Conflicting Gaussian correlation values for 'P.x' and 'P.y': 0.5 vs 0.4"},
      {"pair key orders names byte-wise", [](auto& p) {
         // The names are ordered byte-wise (y before z), but the values keep the order they were
         // met. z's corr_y of -0.2 is met first and y's corr_z of 0.1 second, giving "-0.2 vs
         // 0.1".
         add_attr(p, "z", {{"corr_y", -0.2}});
         add_attr(p, "y", {{"corr_z", 0.1}});
       }, "Conflicting Gaussian correlation values for 'P.y' and 'P.z': -0.2 vs 0.1"},
      // Edge blocks.
      {"node blocks before edge blocks", [](auto& p) {
         // Here both the edge type and a node parameter are faulty. The node-block error is the
         // one reported.
         model(p).edges[0].edge_type = "Z";
         set_x(p, {{"prior_precision", 0}});
       }, px + "GaussianPosterior 'prior_precision' must be > 0, got 0"},
      {"unknown edge type", [](auto& p) { model(p).edges[0].edge_type = "Z"; }, "Edge type 'Z' not found in schema 'S'"},
      {"bernoulli not finite", [](auto& p) { set_exist(p, bernoulli({{"prior", -kInf}})); },
       kx + "BernoulliPosterior parameter 'prior' must be finite, got -inf"},
      {"bernoulli prior twice", [](auto& p) { set_exist(p, bernoulli({{"prior", 0.5}, {"prior", 0.5}})); },
       kx + "BernoulliPosterior parameter 'prior' declared multiple times"},
      {"bernoulli prior one", [](auto& p) { set_exist(p, bernoulli({{"prior", 1}})); },
       kx + "BernoulliPosterior 'prior' must be in (0, 1), got 1"},
      {"bernoulli pseudo_count twice", [](auto& p) { set_exist(p, bernoulli({{"pseudo_count", 1}, {"pseudo_count", 2}})); },
       kx + "BernoulliPosterior parameter 'pseudo_count' declared multiple times"},
      {"bernoulli pseudo_count zero", [](auto& p) { set_exist(p, bernoulli({{"pseudo_count", 0}})); },
       kx + "BernoulliPosterior 'pseudo_count' must be > 0, got 0"},
      {"bernoulli unknown", [](auto& p) { set_exist(p, bernoulli({{"prior_mean", 0}})); },
       kx + "BernoulliPosterior has unknown parameter 'prior_mean'"},
      {"gaussian existence", [](auto& p) { set_exist(p, gaussian({{"prior_mean", 0}})); },
       kx + "must use BernoulliPosterior or CategoricalPosterior for edge existence"},
      {"gaussian existence with a bad parameter", [](auto& p) { set_exist(p, gaussian({{"foo", 1}})); },
       kx + "GaussianPosterior has unknown parameter 'foo'"},
      {"group_by", [](auto& p) { set_exist(p, categorical("destination", uniform(1))); },
       "CategoricalPosterior 'group_by' must be 'source' (got 'destination'; 'destination' is not yet implemented)"},
      {"uniform zero", [](auto& p) { set_exist(p, categorical("source", uniform(0))); },
       "CategoricalPosterior 'pseudo_count' must be finite and > 0, got 0"},
      {"uniform infinite", [](auto& p) { set_exist(p, categorical("source", uniform(kInf))); },
       "CategoricalPosterior 'pseudo_count' must be finite and > 0, got inf"},
      {"explicit empty", [](auto& p) { set_exist(p, categorical("source", explicit_prior({}))); },
       "CategoricalPosterior explicit prior array cannot be empty"},
      {"explicit element", [](auto& p) { set_exist(p, categorical("source", explicit_prior({1, 0, -1}))); },
       "CategoricalPosterior prior array element 1 must be finite and > 0, got 0"},
      {"categories empty", [](auto& p) { set_exist(p, categorical("source", uniform(1), std::vector<std::string>{})); },
       "CategoricalPosterior 'categories' cannot be empty when provided"},
      {"blank category", [](auto& p) {
         // The name contains only spaces, a tab and U+3000, and it is treated as empty, so names
         // are trimmed of these characters before the emptiness check.
         set_exist(p, categorical("source", uniform(1), std::vector<std::string>{"a", " \t\u3000"}));
       }, "CategoricalPosterior 'categories' cannot contain empty names"},
      {"duplicate category", [](auto& p) {
         set_exist(p, categorical("source", uniform(1), std::vector<std::string>{"a", "b", "a"}));
       }, "CategoricalPosterior 'categories' contains duplicate 'a'"},
      {"untrimmed categories differ", [](auto& p) {
         // "a" and " a" are not duplicates, so duplicates are compared untrimmed. Two explicit
         // prior values with two categories pass.
         set_exist(p, categorical("source", explicit_prior({1, 2}), std::vector<std::string>{"a", " a"}));
       }, "ok"},
      {"weight family", [](auto& p) { model(p).edges[2].weight = bernoulli(); },
       "edge 'W.weight' must use GaussianPosterior, got Bernoulli { params: [] }"},
      {"weight parameters", [](auto& p) { model(p).edges[2].weight = gaussian({{"prior_precision", -1}}); },
       "edge 'W.weight' GaussianPosterior 'prior_precision' must be > 0, got -1"},
      {"edge type twice", [](auto& p) { model(p).edges.push_back(ast::EdgeBeliefDecl{"K", bernoulli(), std::nullopt}); },
       "Edge type 'K' declared multiple times in belief model 'M' (previous: Bernoulli { params: [(\"prior\", 0.5)] })"},
      {"repeated edge block checks its posteriors first", [](auto& p) {
         // The repeated K block has an out-of-range prior, and that error wins over the duplicate
         // edge type, so each block's posteriors are checked before duplicates.
         model(p).edges.push_back(ast::EdgeBeliefDecl{"K", bernoulli({{"prior", 2}}), std::nullopt});
       }, kx + "BernoulliPosterior 'prior' must be in (0, 1), got 2"},
  };
}

// Each case runs whole-program validation with no source map, so only the message is compared.
TEST(BeliefModelChecks, Table) {
  for (const Case& c : model_cases()) {
    ast::ProgramAst p = base_program();
    c.edit(p);
    EXPECT_EQ(message_of(validate_program_internal(p, nullptr)), c.expected) << c.label;
  }
}

TEST(BeliefModelChecks, DiagnosticHasModelContextAndSpan) {
  ast::ProgramAst p = base_program();
  // The model's span is the first entry of belief_model_spans. It is appended to the display as
  // "(at 2:1-9:2)".
  model(p).on_schema = "Nope";
  ValidationSourceMap map;
  map.belief_model_spans.push_back(errors::SourceRange{2, 1, 9, 2});
  EXPECT_EQ(outcome(validate_program_internal(p, &map)),
            "validation error [belief_model 'M']: Belief model 'M' references unknown schema 'Nope' (at 2:1-9:2)");
  // No map, or a map too short: the same diagnostic without the range.
  EXPECT_EQ(outcome(validate_program_internal(p, nullptr)),
            "validation error [belief_model 'M']: Belief model 'M' references unknown schema 'Nope'");
  // With the span list empty, the map is too short for model 0 and the range is left out.
  map.belief_model_spans.clear();
  EXPECT_EQ(outcome(validate_program_internal(p, &map)),
            "validation error [belief_model 'M']: Belief model 'M' references unknown schema 'Nope'");
}

// Evidence blocks on model M of the base program.
ast::ObserveStmt edge_obs(std::string type, ast::EvidenceMode mode) {
  // Both endpoints are P nodes; only the edge type and the evidence mode vary.
  return ast::ObserveStmt::Edge{std::move(type), {"P", "a"}, {"P", "b"}, mode};
}
ast::ObserveStmt weight_obs(std::string type, std::optional<double> precision) {
  // The observed weight is always 2.0; only the type and the optional precision vary.
  return ast::ObserveStmt::EdgeWeight{std::move(type), {"P", "a"}, {"P", "b"}, 2.0, precision};
}

// Wraps the observations in a single evidence block "ev" on a fresh base program, and returns the
// first message of the whole-program validation.
std::string check_evidence_of(std::vector<ast::ObserveStmt> obs, std::string on_model = "M") {
  ast::ProgramAst p = base_program();
  p.evidences.push_back(ast::EvidenceDef{"ev", std::move(on_model), std::move(obs), ""});
  return message_of(validate_program_internal(p, nullptr));
}

TEST(EvidenceChecks, Table) {
  using M = ast::EvidenceMode;
  EXPECT_EQ(check_evidence_of({}, "Nope"), "Evidence 'ev' references unknown belief model 'Nope'");
  // Independent K accepts present and absent, and competing C accepts chosen, unchosen and
  // forced_choice.
  EXPECT_EQ(check_evidence_of({edge_obs("K", M::Present), edge_obs("K", M::Absent), edge_obs("C", M::Chosen),
                               edge_obs("C", M::Unchosen), edge_obs("C", M::ForcedChoice)}),
            "ok");
  EXPECT_EQ(check_evidence_of({edge_obs("K", M::Present), edge_obs("K", M::ForcedChoice)}),
            "Edge 'K' is independent; use 'present' or 'absent', not 'ForcedChoice'");
  EXPECT_EQ(check_evidence_of({edge_obs("C", M::Absent)}),
            "Edge 'C' has competing posterior; use 'chosen', 'unchosen', or 'forced_choice', not 'Absent'");
  // An edge observation of an undeclared type passes, while a weight observation of the same type
  // is rejected on the next line.
  EXPECT_EQ(check_evidence_of({edge_obs("Z", M::Chosen)}), "ok");  // undeclared edge types pass
  EXPECT_EQ(check_evidence_of({weight_obs("Z", std::nullopt)}), "Edge 'Z' is not declared in belief model 'M'");
  EXPECT_EQ(check_evidence_of({weight_obs("K", std::nullopt)}),
            "Edge 'K' does not declare a weight posterior but evidence observes weight");
  // Precision may be absent or positive. Zero and NaN are rejected below.
  EXPECT_EQ(check_evidence_of({weight_obs("W", std::nullopt), weight_obs("W", 0.5)}), "ok");
  EXPECT_EQ(check_evidence_of({weight_obs("W", 0.0)}), "Edge weight precision must be finite and > 0, got 0");
  EXPECT_EQ(check_evidence_of({weight_obs("W", std::nan(""))}), "Edge weight precision must be finite and > 0, got NaN");
  // Attribute observations are not checked: an unknown node type and attribute, an infinite value
  // and a negative number all pass.
  EXPECT_EQ(check_evidence_of({ast::ObserveStmt::Attribute{{"Nope", "a"}, "nope", kInf, -1.0}}), "ok");
}

TEST(EvidenceChecks, LooksUpTheFirstModelOfAName) {
  ast::ProgramAst p = base_program();
  // The copy has the same name "M" but makes K competing. The evidence is checked against the
  // first model, so Chosen on K is still rejected as independent.
  ast::BeliefModel second = model(p);
  second.edges[0].exist = categorical("source", uniform(1));
  p.belief_models.push_back(second);
  p.evidences.push_back(ast::EvidenceDef{"ev", "M", {edge_obs("K", ast::EvidenceMode::Chosen)}, ""});
  ValidationSourceMap map;
  // The evidence span is taken from evidence_spans and shown after the message.
  map.evidence_spans = {errors::SourceRange{10, 1, 12, 2}};
  EXPECT_EQ(outcome(validate_program_internal(p, &map)),
            "validation error [evidence 'ev']: Edge 'K' is independent; use 'present' or 'absent', not 'Chosen' "
            "(at 10:1-12:2)");
}

// Faults are added from the last stage backwards, and each addition changes the reported message,
// which shows the order: models, then evidence, rules and flows.
TEST(ValidationOrder, ModelsThenEvidenceThenRulesThenFlows) {
  ast::ProgramAst p = base_program();
  ast::RuleDef rule;
  rule.name = "r";
  rule.mode = "bad";
  ast::FlowDef flow;
  flow.name = "f";
  flow.metrics.push_back(ast::MetricDef{"m", std::nullopt, var("nope")});
  p.flows.push_back(flow);

  EXPECT_EQ(message_of(validate_program_internal(p, nullptr)), "unknown metric variable 'nope'");
  // With two faulty flows, the one earlier in the list is reported.
  p.flows.insert(p.flows.begin(), flow);  // two faulty flows: the first reports
  p.flows[0].metrics[0].expr = var("first");
  EXPECT_EQ(message_of(validate_program_internal(p, nullptr)), "unknown metric variable 'first'");
  // A rule with an unknown mode outranks both faulty flows.
  p.rules.push_back(rule);
  EXPECT_EQ(message_of(validate_program_internal(p, nullptr)),
            "Rule 'r' has unknown mode 'bad' (expected 'for_each' or 'fixpoint')");
  // Evidence on an unknown model outranks the faulty rule.
  p.evidences.push_back(ast::EvidenceDef{"ev", "Nope", {}, ""});
  EXPECT_EQ(message_of(validate_program_internal(p, nullptr)), "Evidence 'ev' references unknown belief model 'Nope'");
  // The faulty model is second in the list, after the valid M, and is still reported ahead of
  // everything else, because models are checked first.
  p.belief_models.push_back(model(p));
  p.belief_models.back().on_schema = "Nope";
  EXPECT_EQ(message_of(validate_program_internal(p, nullptr)), "Belief model 'M' references unknown schema 'Nope'");
}

}  // namespace
}  // namespace nivorel::validate
