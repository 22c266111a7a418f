// The program builder and the text routines the declaration builders share.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decl_builder_support.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

using testing::built;
using testing::error_text;

// The first pair of `kind` in the tree, depth first.
std::optional<Pair> find_pair(Pair pair, Rule kind) {
  // Pre-order: the pair itself is tested before its children, and the first match ends the search.
  if (pair.rule() == kind) return pair;
  for (Pair child : pair.inner()) {
    if (auto found = find_pair(child, kind)) return found;
  }
  return std::nullopt;
}

TEST(ProgramBuilder, EmptyAndCommentOnlySourcesGiveEmptyLists) {
  // Empty text, blanks only and comments only must each give a program whose five lists are all
  // empty.
  for (std::string_view src : {"", "  \n\t", "// only a comment", "/* a */ // b\n"}) {
    auto p = built(src);
    EXPECT_TRUE(p.schemas.empty() && p.belief_models.empty() && p.evidences.empty() &&
                p.rules.empty() && p.flows.empty())
        << src;
  }
}

TEST(ProgramBuilder, DeclarationsKeepSourceOrderPerKindAndDuplicates) {
  // Kinds are interleaved and schema S appears twice. Each list keeps its own source order, and
  // the duplicate is kept rather than merged.
  auto p = built(R"(
    flow F1 on M { }
    schema S { }
    evidence E on M { }
    belief_model M on S { }
    schema S { node N { } }
    flow F2 on M { }
    rule R on M { pattern (a:A)-[e:T]->(b:B) action { delete e } }
  )");
  ASSERT_EQ(p.schemas.size(), 2u);
  EXPECT_EQ(p.schemas[0].name, "S");
  EXPECT_TRUE(p.schemas[0].nodes.empty());
  // The second S is told apart from the first by its one node.
  EXPECT_EQ(p.schemas[1].nodes.size(), 1u);
  ASSERT_EQ(p.flows.size(), 2u);
  EXPECT_EQ(p.flows[0].name, "F1");
  EXPECT_EQ(p.flows[1].name, "F2");
  ASSERT_EQ(p.belief_models.size(), 1u);
  ASSERT_EQ(p.evidences.size(), 1u);
  ASSERT_EQ(p.rules.size(), 1u);
  EXPECT_EQ(p.rules[0].name, "R");
}

TEST(ProgramBuilder, SyntaxErrorIsTheRenderedRecognizerTextUnchanged) {
  // The input ends after the name, so the caret stands at column 9, one past the last character,
  // where block_schema was expected.
  EXPECT_EQ(error_text("schema S"),
            " --> 1:9\n"
            "  |\n"
            "1 | schema S\n"
            "  |         ^---\n"
            "  |\n"
            "  = expected block_schema");
  // Whatever the recognizer renders is passed through whole.
  for (std::string_view src : {"x", "schema S {\n", "flow F on M { graph g = h }"}) {
    // For each input, the builder's error text must equal the recognizer's rendered error byte for
    // byte.
    auto tree = MorvaneParser::parse(Rule::program, src);
    ASSERT_FALSE(tree) << src;
    EXPECT_EQ(error_text(src), tree.error().rendered) << src;
  }
}

TEST(ProgramBuilder, FirstFailingDeclarationInSourceOrderWins) {
  // Both the belief model and the flow fail; the model comes first.
  const std::string src = R"(
    schema S { }
    belief_model M on S { edge E { weight ~ Gaussian(mean = 0) } }
    flow F on M { metric m = nodes(P) |> where x > 0 }
  )";
  // Both declarations parse; the failures come from building, and only the first in source order
  // is reported.
  EXPECT_EQ(error_text(src), "Missing exist posterior for edge");
  // A fault in a later declaration is reached once the earlier one is fixed.
  const std::string fixed = R"(
    belief_model M on S { edge E { exist ~ Bernoulli(prior = 0.5) } }
    flow F on M { metric m = nodes(P) |> where x > 0 }
  )";
  // With the model repaired, building reaches the flow, whose metric has no terminal aggregate.
  EXPECT_EQ(error_text(fixed), "Missing terminal aggregate in metric builder");
}

// Compiles run on several threads at once: building keeps no shared state.
TEST(ProgramBuilder, ConcurrentBuildsAgree) {
  const std::string src = R"(
    schema S { node P { x: Real } edge K { } }
    belief_model M on S { node P { x ~ Gaussian(mean = 0.5, precision = 2) }
                          edge K { exist ~ Categorical(group_by = source, prior = [1, 2]) } }
    evidence E on M { P { a { x: 1.25 } } K(P -> P) { a -> b } }
    flow F on M { graph g = from_evidence E metric m = nodes(P) |> avg(by = x) }
  )";
  // The reference result is built once on this thread, and each worker compares its own builds
  // against it.
  const ast::ProgramAst expected = built(src);
  // Slots are int, not vector<bool>: vector<bool> packs bits, so threads writing neighbouring
  // elements would touch the same byte.
  std::vector<int> equal(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by copy, so each thread writes only equal[t]; everything else is shared by
    // reference and only read.
    threads.emplace_back([&, t] {
      int same = 1;
      for (int i = 0; i < 200; ++i) {
        auto p = parse_program(src);
        // same stays 1 only if all 200 builds succeed and each equals the reference.
        same &= p.has_value() && *p == expected;
      }
      equal[t] = same;
    });
  }
  // Joining makes every write to equal visible before the check reads it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(equal, std::vector<int>(4, 1));
}

TEST(TextRoutines, UnquoteStringRemovesEveryOuterQuoteAndKeepsEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Quotes are stripped from both ends as long as they last, so three on each side all go. In
  // "a\"" the escaped quote counts as a closing one and leaves a backslash. Other escapes stay as
  // written.
  const std::vector<Case> cases = {
      {R"("word")", "word"},
      {R"("")", ""},
      {R"(")", ""},
      {R"("""a""")", "a"},
      {R"("a\"")", R"(a\)"},   // the escaped quote goes with the closing one
      {R"("a\"b")", R"(a\"b)"},
      {R"("a\nb")", R"(a\nb)"},  // escapes are never undone
      {R"("a\\")", R"(a\\)"},
      {"plain", "plain"},
      {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
  };
  // The owning and the view form must agree on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(unquote_string(c.in), c.out) << c.in;
    EXPECT_EQ(unquoted_view(c.in), c.out) << c.in;
  }
}

TEST(TextRoutines, BlockSrcCopiesTheBodyVerbatim) {
  // Mixed \r\n and \n line ends, comments and trailing blanks check that the body is copied
  // without normalising anything.
  const std::string src =
      "belief_model M on S {\r\n"
      "  // comment\n"
      "  node N { x ~ Gaussian(mean = 0) /* inline */ }\n"
      "}   \n";
  auto p = built(src);
  ASSERT_EQ(p.belief_models.size(), 1u);
  // The body runs from its opening brace to its closing brace; the blanks and newline after it are
  // left out.
  EXPECT_EQ(p.belief_models[0].source,
            "{\r\n  // comment\n  node N { x ~ Gaussian(mean = 0) /* inline */ }\n}");

  auto tree = MorvaneParser::parse(Rule::program, src);
  ASSERT_TRUE(tree);
  auto body = find_pair(*tree->top().begin(), Rule::belief_model_body);
  // The body pair starts at offset 20, the brace. Cutting the source to 22 characters leaves only
  // the brace and the \r after it.
  ASSERT_TRUE(body);
  // A source shorter than the pair's span is read only as far as it goes.
  EXPECT_EQ(block_src(*body, std::string_view(src).substr(0, 22)), "{\r");
  // An empty source gives an empty body.
  EXPECT_EQ(block_src(*body, ""), "");
}

TEST(TextRoutines, ExtractIdentAndStringAdvanceInPlace) {
  const std::string src = R"(flow F on M { export g as "a\"" })";
  auto tree = MorvaneParser::parse(Rule::program, src);
  ASSERT_TRUE(tree);
  auto decl = find_pair(*tree->top().begin(), Rule::flow_decl);
  ASSERT_TRUE(decl);
  // The cursor walks the declaration's inner pairs and is advanced in place by each extract call.
  PairCursor names(*decl);
  // kw_flow_tok is passed over, then the two identifiers in order.
  EXPECT_EQ(extract_ident(names, "none").value(), "F");
  EXPECT_EQ(extract_ident(names, "none").value(), "M");
  // With no identifier left, the call fails with exactly the message passed in, and the cursor
  // ends up exhausted.
  auto third = extract_ident(names, "no more idents");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), errors::FrontendError::parse("no more idents"));
  EXPECT_TRUE(names.done());

  auto stmt = find_pair(*decl, Rule::export_stmt);
  ASSERT_TRUE(stmt);
  // A fresh cursor over the export statement yields ident g, then the quoted name.
  PairCursor parts(*stmt);
  EXPECT_EQ(extract_ident(parts, "x").value(), "g");
  // The string is unquoted the way unquote_string does it, so the escaped quote goes with the
  // closing one and a lone backslash remains.
  EXPECT_EQ(extract_string(parts, "x").value(), R"(a\)");
  auto missing = extract_string(parts, "no string");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errors::FrontendError::parse("no string"));
}

TEST(TextRoutines, WhiteSpaceIsTheUnicodeSet) {
  struct Case {
    std::string_view text;
    std::string_view prefix;
    bool match;
  };
  // White space in the text is skipped wherever it falls, even inside the word, but comments are
  // not. The prefix must then match to its end, so "initial" and "ini" fail.
  const std::vector<Case> cases = {
      {"init = 0", "init=", true},
      {" \t\r\n init\n=0", "init=", true},
      {"in\xC2\xA0it=0", "init=", true},         // no-break space
      {"init\xE3\x80\x80=0", "init=", true},     // ideographic space
      {"init\xE2\x80\xA8=0", "init=", true},     // line separator
      {"init\xC2\x85=0", "init=", true},         // next line
      {"init\x0B\x0C=0", "init=", true},         // vertical tab, form feed
      {"init\xE2\x80\x8B=0", "init=", false},    // zero width space is not white space
      {"init\x85=0", "init=", false},            // a stray continuation byte is no space
      {"init /* c */ = 0", "init=", false},      // a comment hides the word
      {"initial = 0", "init=", false},
      {"step = 1", "init=", false},
      {"ini", "init=", false},
      {"order_by = t", "order_by=", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_with_ignoring_white_space(c.text, c.prefix), c.match) << c.text;
  }
}

// 2^-1075 written out in full.
const char* const kHalfLeastSubnormal =
    "24703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125";

TEST(TextRoutines, NumbersConvertToTheNearestDoubleTiesToEven) {
  struct Case {
    std::string text;
    double value;
  };
  // 323 zeros after the point put the digits that follow at the scale of the least subnormal,
  // about 4.94e-324.
  const std::string zeros323(323, '0');
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one below;
  // 400 digits overflow to infinity, and 400 zeros before a 1 underflow to zero.
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-1.50", -1.5},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even below
      {"9007199254740995", 9007199254740996.0},  // halfway: to even above
      {std::string("1").append(400, '0'), INFINITY},
      {std::string("-1").append(400, '0'), -INFINITY},
      {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792",
       INFINITY},  // the first value that rounds beyond the largest double
      {"0." + zeros323 + "4940656458412465441765687928682213723651", 4.9406564584124654e-324},
      // Exactly half the least subnormal: the tie goes to the even neighbour, zero.
      {"0." + zeros323 + kHalfLeastSubnormal, 0.0},
      {"0." + zeros323 + kHalfLeastSubnormal + "1", 4.9406564584124654e-324},
      {std::string("0.").append(400, '0') + "1", 0.0},
      {std::string("0.").append(307, '0') + "22250738585072014",
       2.2250738585072014e-308},  // the least normal
  };
  for (const auto& c : cases) {
    // Every case must convert: overflow gives infinity and underflow gives zero rather than an
    // error.
    auto v = parse_number(c.text);
    ASSERT_TRUE(v) << c.text;
    // Comparing bit patterns keeps -0.0 apart from 0.0, which plain == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
}

TEST(TextRoutines, NumberFailuresDescribeTheText) {
  // A failure is a parse error whose text starts with "Invalid number: " and then describes what
  // went wrong.
  EXPECT_EQ(parse_number("").error(),
            errors::FrontendError::parse("Invalid number: cannot parse float from empty string"));
  EXPECT_EQ(parse_number("abc").error(),
            errors::FrontendError::parse("Invalid number: invalid float literal"));
  EXPECT_EQ(parse_number("1.2.3").error(),
            errors::FrontendError::parse("Invalid number: invalid float literal"));
}

}  // namespace
}  // namespace nivorel::parser
