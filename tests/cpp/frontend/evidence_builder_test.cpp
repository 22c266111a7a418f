// Evidence blocks: observations of every form in source order, node
// references and labels, precision annotations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "decl_builder_support.hpp"

namespace nivorel::parser {
namespace {

using testing::built;
using testing::error_text;
using Obs = ast::ObserveStmt;
using ast::EvidenceMode;
using ast::NodeRef;

// Wraps `body` in a block named E on model M and returns its observations. It gives an empty
// vector unless exactly one evidence block was built, so a failed build (where `built` already
// fails the test) compares unequal instead of indexing an empty program.
std::vector<Obs> observations(const std::string& body) {
  auto p = built("evidence E on M { " + body + " }");
  if (p.evidences.size() != 1) return {};
  return p.evidences[0].observations;
}

Obs edge(std::string type, NodeRef src, NodeRef dst, EvidenceMode mode) {
  return Obs::Edge{std::move(type), std::move(src), std::move(dst), mode};
}
// An absent `precision` stands for "no annotation", so expectations built without one only match
// observations that carry no precision at all.
Obs attribute(NodeRef node, std::string attr, double value, std::optional<double> precision = {}) {
  return Obs::Attribute{std::move(node), std::move(attr), value, precision};
}
Obs weight(std::string type, NodeRef src, NodeRef dst, double value, std::optional<double> precision = {}) {
  return Obs::EdgeWeight{std::move(type), std::move(src), std::move(dst), value, precision};
}

// The stored `source` runs from the opening brace to the closing one inclusive. It keeps inner
// comments and newlines but drops the newline after the closing brace.
TEST(EvidenceBuilder, NameModelAndSourceAsWritten) {
  const std::string src = "evidence Ev on Model {\n  // nothing yet\n}\n";
  auto p = built(src);
  ASSERT_EQ(p.evidences.size(), 1u);
  EXPECT_EQ(p.evidences[0].name, "Ev");
  EXPECT_EQ(p.evidences[0].on_model, "Model");
  EXPECT_TRUE(p.evidences[0].observations.empty());
  EXPECT_EQ(p.evidences[0].source, "{\n  // nothing yet\n}");
  EXPECT_EQ(built("evidence E on M {}").evidences.at(0).source, "{}");
}

// Each form expands into one observation per entry. Group blocks give an attribute per field, edge
// groups give an edge per arrow, and `-/>` marks an absent edge. Semicolons are optional, and
// empty groups add nothing. Written numbers are converted, so "-1.50" becomes -1.5, while the
// label 7 stays the text "7".
TEST(EvidenceBuilder, ObservationsKeepSourceOrderAcrossKinds) {
  auto obs = observations(R"(
    T { a { x: 1, y: 2 (precision = 0.5) }, "b" { z: -1.50 } }
    observe edge E(T["a"], U(b)) weight = 2.5 (precision = 4);
    E(T -> U) { a -> b; c -/> d, 7 -> "e" }
    choose edge E(T["a"], U["b"])
    unchoose edge E(T(a), U(7));
    observe T(a).x = 1.5
    observe edge E(T("a"), U(b)) forced_choice
    T { n { } }
    E(T -> U) { }
  )");
  const std::vector<Obs> expected = {
      attribute({"T", "a"}, "x", 1.0),
      attribute({"T", "a"}, "y", 2.0, 0.5),
      attribute({"T", "b"}, "z", -1.5),
      weight("E", {"T", "a"}, {"U", "b"}, 2.5, 4.0),
      edge("E", {"T", "a"}, {"U", "b"}, EvidenceMode::Present),
      edge("E", {"T", "c"}, {"U", "d"}, EvidenceMode::Absent),
      edge("E", {"T", "7"}, {"U", "e"}, EvidenceMode::Present),
      edge("E", {"T", "a"}, {"U", "b"}, EvidenceMode::Chosen),
      edge("E", {"T", "a"}, {"U", "7"}, EvidenceMode::Unchosen),
      attribute({"T", "a"}, "x", 1.5),
      edge("E", {"T", "a"}, {"U", "b"}, EvidenceMode::ForcedChoice),
  };
  // The vectors are compared element by element with `Obs` equality, so order, kind, mode and
  // precision must all match.
  EXPECT_EQ(obs, expected);
}

TEST(EvidenceBuilder, ModeWords) {
  const std::vector<std::pair<std::string, EvidenceMode>> cases = {
      {"present", EvidenceMode::Present},     {"absent", EvidenceMode::Absent},
      {"chosen", EvidenceMode::Chosen},       {"unchosen", EvidenceMode::Unchosen},
      {"forced_choice", EvidenceMode::ForcedChoice},
  };
  for (const auto& [word, mode] : cases) {
    // `<< word` names the failing mode word when one of the loop's cases fails.
    EXPECT_EQ(observations("observe edge K(A(a), B(b)) " + word),
              std::vector<Obs>{edge("K", {"A", "a"}, {"B", "b"}, mode)})
        << word;
  }
  // Two identical statements give two observations.
  EXPECT_EQ(observations("observe edge K(A(a), B(b)) present; observe edge K(A(a), B(b)) present").size(),
            2u);
}

// Every spelling of a reference yields the same type and label strings. Labels keep their source
// characters rather than a converted number or an unescaped string.
TEST(EvidenceBuilder, NodeReferencesAndLabels) {
  struct Case {
    std::string ref;
    NodeRef expected;
  };
  const std::vector<Case> cases = {
      {R"(T["a"])", {"T", "a"}},
      {R"(T("a"))", {"T", "a"}},
      {"T(a)", {"T", "a"}},
      {"T /* c */ (a)", {"T", "a"}},
      {"T(007)", {"T", "007"}},  // number labels keep their characters
      {"T(-1.50)", {"T", "-1.50"}},
      {R"(T(""))", {"T", ""}},
      {R"(T["a\"b"])", {"T", R"(a\"b)"}},  // escapes stay as written
      {R"(T["ab\""])", {"T", R"(ab\)"}},   // the escaped quote goes with the closing one
      {R"(T["a b"])", {"T", "a b"}},
      {"edge(x)", {"edge", "x"}},  // a node type spelled like a keyword
  };
  for (const auto& c : cases) {
    // Each reference is read in attribute form with the value 1, so only the reference part varies
    // between cases.
    EXPECT_EQ(observations("observe " + c.ref + ".v = 1"), std::vector<Obs>{attribute(c.expected, "v", 1.0)})
        << c.ref;
  }
  // Group labels follow the same reading.
  EXPECT_EQ(observations(R"(T { "a\"b" { v: 1 }, 007 { v: 2 } } E(T -> U) { "" -> x1 })"),
            (std::vector<Obs>{attribute({"T", R"(a\"b)"}, "v", 1.0), attribute({"T", "007"}, "v", 2.0),
                              edge("E", {"T", ""}, {"U", "x1"}, EvidenceMode::Present)}));
}

TEST(EvidenceBuilder, PrecisionAnnotations) {
  // Any value is stored as converted, zero and negative included.
  EXPECT_EQ(observations("observe A(a).x = 1 (precision = 0) observe A(a).x = 1 (precision = -2)"),
            (std::vector<Obs>{attribute({"A", "a"}, "x", 1.0, 0.0), attribute({"A", "a"}, "x", 1.0, -2.0)}));
  struct Case {
    std::string body;
    std::string message;
  };
  // The message depends on where the annotation stands: the node entry text has no "is". Only the
  // exact lowercase word `precision` is accepted.
  const std::vector<Case> cases = {
      {"A { a { x: 1 (variance = 4) } }", "Only precision=... supported in node entry"},
      {"A { a { x: 1 (Precision = 4) } }", "Only precision=... supported in node entry"},
      {"observe edge K(A(a), B(b)) weight = 1 (variance = 4)",
       "Only precision=... is supported in edge weight observation"},
      {"observe A(a).x = 1 (prec = 4)", "Only precision=... is supported in attribute observation"},
      // A fault late in the block fails the whole block.
      {"observe A(a).x = 1 A { a { x: 2 } } observe A(a).x = 1 (p = 1)",
       "Only precision=... is supported in attribute observation"},
  };
  for (const auto& c : cases) {
    // A rejected annotation fails the whole program build, so the result is the parse error's
    // text, not a partial list.
    EXPECT_EQ(error_text("evidence E on M { " + c.body + " }"), c.message) << c.body;
  }
}

TEST(EvidenceBuilder, ValuesAtTheEdgesOfTheDoubleRange) {
  // 400 nines is about 1e400, past the largest double (about 1.8e308), so conversion gives an
  // infinity. The 400 zeros before the 1 push the other value below the smallest subnormal.
  const std::string huge(400, '9');
  auto obs = observations("observe A(a).x = " + huge + " observe A(a).x = -" + huge +
                          " A { a { y: 0." + std::string(400, '0') + "1 } }"
                          " observe edge K(A(a), B(b)) weight = -0");
  // ASSERT stops the test before the `as<>` calls if any statement went missing.
  ASSERT_EQ(obs.size(), 4u);
  EXPECT_EQ(obs[0].as<Obs::Attribute>().value, INFINITY);
  EXPECT_EQ(obs[1].as<Obs::Attribute>().value, -INFINITY);
  // A bit pattern of zero is positive zero. Plain double equality would also accept -0.0, so the
  // bits are compared instead.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(obs[2].as<Obs::Attribute>().value), 0u);
  // The sign of "-0" survives conversion as negative zero.
  EXPECT_TRUE(std::signbit(obs[3].as<Obs::EdgeWeight>().value));
  EXPECT_FALSE(obs[3].as<Obs::EdgeWeight>().precision);  // no annotation, no default
}

}  // namespace
}  // namespace nivorel::parser
