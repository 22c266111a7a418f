// Graphs from evidence: node ids, attribute priors, names and correlations,
// and the context an evidence block is built against.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "evidence_fixture.hpp"

namespace nivorel::engine::evidence::testing {
namespace {

const std::string kSchema = R"(
schema S {
  node Person { age: Real height: Real }
  node City { pop: Real }
  node Tag { }
  edge knows { }
}
)";

std::string with_model(const std::string& model_body, const std::string& evidence_body) {
  return kSchema + "belief_model M on S {\n" + model_body + "\n}\nevidence Ev on M {\n" +
         evidence_body + "\n}\n";
}

const std::string kPlainModel = R"(
  node Person { age ~ Gaussian(mean = 30, precision = 0.5) height ~ Gaussian(mean = 1.5) }
  node City { pop ~ Gaussian(precision = 2) }
  node Tag { }
  edge knows { exist ~ Bernoulli(prior = 0.5) }
)";

TEST(EvidenceNodes, EmptyEvidenceGivesEmptyGraph) {
  EXPECT_EQ(outcome(build_source(with_model(kPlainModel, ""))), "");
}

TEST(EvidenceNodes, IdsFollowByteWiseTypeThenLabelOrderAndPriorsAreDeclared) {
  // Observation order does not matter; City sorts before Person; a pair named
  // several times is one node; a type without attributes gets none.
  const auto r = build_source(with_model(kPlainModel, R"(
    observe Person(bob).age = 30 (precision = 0)
    observe edge knows(Person(bob), Tag(x)) present
    observe Person["alice"].height = 1.5 (precision = 0)
    observe City(paris).pop = 0 (precision = 0)
  )"));
  // Observations with precision 0 leave the mean and raise precision by at
  // least the 1e-6 floor before the 1e-12 observation precision.
  EXPECT_EQ(outcome(r),
            "N0 City \"paris\" {pop=(0, 2.000000000001)}\n"
            "N1 Person \"alice\" {age=(30, 0.5), height=(1.5, 0.010000000001)}\n"
            "N2 Person \"bob\" {age=(30, 0.500000000001), height=(1.5, 0.01)}\n"
            "N3 Tag \"x\" {}\n"
            "E0 2->3 knows Beta(2, 1)\n");
}

TEST(EvidenceNodes, LabelOrderIsByteWiseAndKeepsLabelsAsText) {
  struct Case {
    std::vector<std::string> labels;  // as written in the source, in evidence order
    std::vector<std::string> sorted;  // instance names by node id
  };
  const std::vector<Case> cases = {
      // Upper case before underscore before lower case; no case folding.
      {{"b", "_a", "B", "a"}, {"B", "_a", "a", "b"}},
      // A proper prefix sorts first.
      {{"\"alice\"", "\"al\"", "\"a\""}, {"a", "al", "alice"}},
      // Numeric labels are text: "10" before "9", "007" before "7".
      {{"9", "10", "7", "007"}, {"007", "10", "7", "9"}},
      // Non-ASCII bytes (0xC3...) sort after every ASCII letter.
      {{"\"\xC3\xA9mile\"", "\"zoe\"", "\"Zed\""}, {"Zed", "zoe", "\xC3\xA9mile"}},
      // Empty label first.
      {{"\"b\"", "\"\""}, {"", "b"}},
      // Lengths around 8 bytes and long labels sharing their first bytes:
      // one node per distinct label, however it is stored.
      {{"\"abcdefgh\"", "\"abcdefg\"", "\"abcdefghi\"", "\"abcdefgh\"", "\"abcdefghij0123456789\"",
        "\"abcdefghij0123456788\"", "\"abc\"", "\"ab\"", "\"abcd\"", "\"abcdefghi\""},
       {"ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghij0123456788",
        "abcdefghij0123456789"}},
  };
  for (const auto& c : cases) {
    // Tag has no attributes: each label is named by a self-loop edge.
    std::string body;
    for (const auto& label : c.labels) {
      body += "observe edge knows(Tag(" + label + "), Tag(" + label + ")) present\n";
    }
    const auto r = build_source(with_model(kPlainModel, body));
    ASSERT_TRUE(r.has_value()) << outcome(r);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < r->base().node_count(); ++i) {
      names.emplace_back(r->node_name(graph::NodeId(static_cast<std::uint32_t>(i))).value_or("?"));
    }
    EXPECT_EQ(names, c.sorted) << c.labels.front();
  }
}

TEST(EvidenceNodes, TypeOrderIsByteWiseToo) {
  const std::string schema = R"(
schema S { node b { } node B { } node _x { } node Ba { } edge e { } }
belief_model M on S { node b { } node B { } node _x { } node Ba { } edge e { exist ~ Bernoulli(prior = 0.5) } }
evidence Ev on M {
  observe edge e(b(1), B(1)) present
  observe edge e(_x(1), Ba(1)) present
}
)";
  EXPECT_EQ(outcome(build_source(schema)),
            "N0 B \"1\" {}\nN1 Ba \"1\" {}\nN2 _x \"1\" {}\nN3 b \"1\" {}\n"
            "E0 3->0 e Beta(2, 1)\nE1 2->1 e Beta(2, 1)\n");
}

TEST(EvidenceNodes, CorrelationsAreStoredPerNodeUnderTheOrderedPair) {
  const std::string src = R"(
schema S { node P { x: R y: R z: R } edge e { } }
belief_model M on S {
  node P {
    y ~ Gaussian(mean = 0, corr_x = -1, corr_y = 1)
    x ~ Gaussian(mean = 0, corr_y = -1, corr_z = 0.25)
    z ~ Gaussian(mean = 0)
  }
}
evidence Ev on M { observe P(a).x = 0 observe P(b).z = 0 }
)";
  const auto r = build_source(src);
  ASSERT_TRUE(r.has_value()) << outcome(r);
  for (std::uint32_t n : {0u, 1u}) {
    EXPECT_EQ(*r->attr_correlation(graph::NodeId(n), "x", "y"), -1.0);
    EXPECT_EQ(*r->attr_correlation(graph::NodeId(n), "z", "x"), 0.25);
    EXPECT_EQ(*r->attr_correlation(graph::NodeId(n), "y", "z"), 0.0);
  }
  // Self-correlation 1 is accepted and never stored.
  EXPECT_EQ(r->base().correlation_count(), 4u);
}

TEST(EvidenceNodes, AgreeingCorrelationDeclarationsStoreTheLaterValue) {
  // Values within 1e-12 of each other agree; the later one is stored.
  const std::string src = R"(
schema S { node P { x: R y: R } edge e { } }
belief_model M on S {
  node P { x ~ Gaussian(corr_y = 0.5) y ~ Gaussian(corr_x = 0.5000000000001) }
}
evidence Ev on M { observe P(a).x = 0 }
)";
  const auto r = build_source(src);
  ASSERT_TRUE(r.has_value()) << outcome(r);
  EXPECT_EQ(*r->attr_correlation(graph::NodeId(0), "x", "y"), 0.5000000000001);
}

// Models that validation rejects still reach the builder through runtime
// evidence, so these are built from trees rather than from source.
ast::PosteriorType gauss(ast::PosteriorParams params) {
  return ast::PosteriorType{ast::PosteriorType::Gaussian{std::move(params)}};
}
ast::PosteriorType bern() { return ast::PosteriorType{ast::PosteriorType::Bernoulli{{}}}; }

ast::ObserveStmt attr_obs(std::string type, std::string label, std::string attr, double v) {
  return ast::ObserveStmt{ast::ObserveStmt::Attribute{{std::move(type), std::move(label)}, std::move(attr), v, {}}};
}

struct TreeProgram {
  ast::ProgramAst program;
  TreeProgram() {
    program.schemas.push_back(ast::Schema{"S", {{"P", {{"x", "R"}, {"y", "R"}}}, {"Q", {}}}, {{"e"}}});
    program.belief_models.push_back(ast::BeliefModel{"M", "S", {}, {}, ""});
  }
  ast::BeliefModel& model() { return program.belief_models.front(); }
  std::string build(std::vector<ast::ObserveStmt> obs) {
    ast::EvidenceDef def{"Ev", "M", std::move(obs), ""};
    return outcome(build_graph_from_evidence(def, program));
  }
};

TEST(EvidenceNodes, PriorDefaultsAndFirstParameterOfAName) {
  // Gaussian defaults: mean 0, precision 0.01; the first of two same-named
  // parameters counts; a declared attribute the schema lacks is not added.
  ast::ProgramAst p;
  p.schemas.push_back(ast::Schema{"S", {{"P", {{"a", "R"}, {"b", "R"}}}}, {}});
  p.belief_models.push_back(ast::BeliefModel{
      "M", "S",
      {{"P",
        {{"a", gauss({{"observation_precision", 3}})},
         {"b", gauss({{"prior_mean", 2}, {"prior_mean", 5}, {"prior_precision", 4}, {"prior_precision", 9}})},
         {"extra", gauss({{"prior_mean", 1}})}}}},
      {}, ""});
  ast::EvidenceDef def{"Ev", "M", {attr_obs("P", "p", "a", 0)}, ""};
  EXPECT_EQ(outcome(build_graph_from_evidence(def, p)), "N0 P \"p\" {a=(0, 3.01), b=(2, 4)}\n");
}

TEST(EvidenceNodes, NodeAndCorrelationErrors) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ast::PosteriorType>> p_attrs;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bare corr_", {{"x", gauss({{"corr_", 0.5}})}, {"y", gauss({})}},
       "error Validation: Invalid Gaussian correlation parameter 'corr_' on 'P.x' in belief model 'M'"},
      {"unknown partner", {{"x", gauss({{"corr_w", 0.5}})}, {"y", gauss({})}},
       "error Validation: Correlation parameter 'P.corr_w = 0.5' references unknown attribute 'w' in belief model 'M'"},
      {"out of range", {{"x", gauss({{"corr_y", 1.5}})}, {"y", gauss({})}},
       "error Validation: Correlation 'P.corr_y' must be finite and in [-1, 1], got 1.5"},
      {"not finite", {{"x", gauss({{"corr_y", std::nan("")}})}, {"y", gauss({})}},
       "error Validation: Correlation 'P.corr_y' must be finite and in [-1, 1], got NaN"},
      {"self not 1", {{"x", gauss({{"corr_x", 0.5}})}, {"y", gauss({})}},
       "error Validation: Self-correlation 'P.x' must be exactly 1, got 0.5"},
      {"conflict", {{"x", gauss({{"corr_y", 0.5}})}, {"y", gauss({{"corr_x", -0.5}})}},
       "error Validation: Conflicting correlation declarations for 'P.x' and 'P.y' in belief model 'M': 0.5 vs -0.5"},
      {"conflict within one attribute", {{"y", gauss({{"corr_x", 0.25}, {"corr_x", 0.75}})}, {"x", gauss({})}},
       "error Validation: Conflicting correlation declarations for 'P.x' and 'P.y' in belief model 'M': 0.25 vs 0.75"},
      // Correlation checks come before the attribute map.
      {"correlation before missing attribute", {{"x", gauss({{"corr_", 1}})}},
       "error Validation: Invalid Gaussian correlation parameter 'corr_' on 'P.x' in belief model 'M'"},
      {"schema attribute not declared", {{"x", gauss({})}},
       "error Validation: Attribute 'y' not declared for node type 'P' in belief model"},
      {"attribute not Gaussian", {{"x", bern()}, {"y", gauss({})}},
       "error Validation: Node attributes must use GaussianPosterior, got Bernoulli { params: [] }"},
      // A correlated partner declared in the model but absent from the
      // schema's node type fails when the correlation is set on the node.
      {"partner missing on node", {{"x", gauss({{"corr_w", 0.5}})}, {"y", gauss({})}, {"w", gauss({})}},
       "error Internal: missing attr 'w'"},
      // Only Gaussian attributes are scanned for correlations; names shorter
      // than corr_ plus a partner are ordinary parameters.
      {"corr on non-Gaussian ignored", {{"x", gauss({{"corr", 2}})}, {"y", gauss({})}, {"w", ast::PosteriorType{ast::PosteriorType::Bernoulli{{{"corr_q", 5}}}}}},
       "N0 P \"a\" {x=(0, 1.01), y=(0, 0.01)}\n"},
  };
  for (const auto& c : cases) {
    TreeProgram t;
    t.model().nodes.push_back(ast::NodeBeliefDecl{"P", c.p_attrs});
    EXPECT_EQ(t.build({attr_obs("P", "a", "x", 0)}), c.expected) << c.what;
  }
}

TEST(EvidenceNodes, FirstFailingNodeInIdOrderIsReported) {
  // Q (not in the model) sorts after P (missing from the schema as "O"):
  // the type first in byte order fails first, whatever the evidence order.
  TreeProgram t;
  t.model().nodes.push_back(ast::NodeBeliefDecl{"P", {{"x", gauss({})}, {"y", gauss({})}}});
  EXPECT_EQ(t.build({attr_obs("Q", "q", "z", 1), attr_obs("O", "o", "z", 1)}),
            "error Validation: Node type 'O' not found in schema 'S'");
  EXPECT_EQ(t.build({attr_obs("Q", "q", "z", 1), attr_obs("P", "p", "x", 1)}),
            "error Validation: Node type 'Q' not declared in belief model 'M'");
}

TEST(EvidenceNodes, ContextIsTheBlocksOwnModelAndFirstDeclarations) {
  ast::ProgramAst p;
  p.schemas.push_back(ast::Schema{"S", {{"P", {{"x", "R"}}}}, {}});
  p.schemas.push_back(ast::Schema{"S", {{"P", {}}}, {}});  // a later schema of the same name
  p.belief_models.push_back(ast::BeliefModel{"A", "S", {{"P", {{"x", gauss({{"prior_mean", 1}})}}}}, {}, ""});
  p.belief_models.push_back(ast::BeliefModel{"B", "S", {{"P", {{"x", gauss({{"prior_mean", 2}})}}}}, {}, ""});
  p.belief_models.push_back(ast::BeliefModel{"B", "S", {{"P", {{"x", gauss({{"prior_mean", 3}})}}}}, {}, ""});
  p.belief_models.push_back(ast::BeliefModel{"C", "Nowhere", {}, {}, ""});
  auto build = [&](std::string model) {
    ast::EvidenceDef def{"Ev", std::move(model), {attr_obs("P", "p", "x", 0)}, ""};
    return outcome(build_graph_from_evidence(def, p)).substr(0, 80);
  };
  EXPECT_EQ(build("B"), "N0 P \"p\" {x=(0.01980198019801982, 1.01)}\n");
  EXPECT_EQ(build("b"), "error Validation: Evidence 'Ev' references unknown belief model 'b'");
  EXPECT_EQ(build("C"), "error Validation: Belief model 'C' references unknown schema 'Nowhere'");
}

}  // namespace
}  // namespace nivorel::engine::evidence::testing
