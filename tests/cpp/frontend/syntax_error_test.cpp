// Syntax errors: position, expected list, message and the rendered text.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "frontend/parser/limits.hpp"
#include "frontend/parser/morvane_parser.hpp"

namespace nivorel::parser {
namespace {

SyntaxError error_of(std::string_view input, Rule rule = Rule::program) {
  auto r = MorvaneParser::parse(rule, input);
  EXPECT_FALSE(r.has_value()) << "parsed: " << input;
  if (r) return {};
  return r.error();
}

const char* const kTopLevel =
    "expected EOI, kw_schema_tok, kw_belief_model_tok, kw_evidence_tok, kw_rule_tok, or "
    "kw_flow_tok";
const char* const kEvidenceItem =
    "expected node_group, edge_group, observe_stmt, kw_choose_tok, or kw_unchoose_tok";

struct ErrorCase {
  std::string input;
  std::uint32_t line;
  std::uint32_t col;
  std::string message;
};

std::string evidence(const std::string& body) { return "evidence X on M { " + body + " }"; }

TEST(SyntaxError, PositionAndExpectedRules) {
  const std::vector<ErrorCase> cases = {
      // Nothing recorded beyond offset 0: the start rule stands for all.
      {"x", 1, 1, "expected program"},
      {"schemas S { }", 1, 1, "expected program"},
      {"schemaS { }", 1, 1, "expected program"},
      {"  x", 1, 3, kTopLevel},
      {"/* c */ x", 1, 9, kTopLevel},
      {"schema S", 1, 9, "expected block_schema"},
      {"schema S {", 1, 11, "expected kw_node_tok or kw_edge_tok"},
      {"schema S { } ;", 1, 14, kTopLevel},
      {"schema S { } }", 1, 14, kTopLevel},
      {"schema S { } /* x", 1, 14, kTopLevel},
      {"schema S { edge E { a: T } }", 1, 12, "expected edge_decl or kw_node_tok"},
      {"schema S { edge E { /* x } }", 1, 12, "expected edge_decl or kw_node_tok"},
      {"schema S { node N { a: } }", 1, 24, "expected ident"},
      {"schema S { node N { a: T ", 1, 26, "expected ident"},
      {"schema S { node N { a: T;; } }", 1, 26, "expected ident"},
      {"belief_model M on S { node N { a ~ Dirichlet(mean = 0) } }", 1, 36,
       "expected posterior_type"},
      {"belief_model M on S { node N { a ~ Gaussian() } }", 1, 45, "expected ident"},
      {"belief_model M on S { node N { a ~ Gaussian(mean = - 1) } }", 1, 52, "expected number"},
      {"belief_model M on S { edge E { exists ~ Bernoulli(pseudo_count = 2) } }", 1, 32,
       "expected exist_belief_decl or kw_weight_tok"},
      {"belief_model M on S { edge E { exist ~ Categorical(group_by = source, prior = "
       "uniform_prior) } }",
       1, 79, "expected string or prior_array"},
      {"belief_model M on S { edge E { exist ~ Categorical(categories = []) } }", 1, 66,
       "expected string or number"},
      // Evidence.
      {evidence("observe edge E(A(\"a\"), B(\"b\"))"), 1, 50,
       "expected evidence_mode or kw_weight_tok"},
      {evidence("observe edge E(A(\"a\"), B(\"b\")) Present"), 1, 50,
       "expected evidence_mode or kw_weight_tok"},
      {evidence("observe edge E(A(\"a\"), B(\"b\")) weight 0.5"), 1, 50,
       "expected evidence_mode"},
      {evidence("observe edge E(A(\"a\"), B(\"b\")) presently"), 1, 57, kEvidenceItem},
      {evidence("choose edge E(A(\"a\"), B(\"b\")) present"), 1, 49, kEvidenceItem},
      {evidence("observe A[a].x = 1.5"), 1, 29, "expected string"},
      {evidence("observe A(7x).x = 1"), 1, 29, "expected ident or string"},
      {evidence("A { a { x: 1; y: 2 } }"), 1, 31, "expected precision_annot"},
      {evidence("A { a { x = 1 } }"), 1, 27, "expected node_attr_kv"},
      {evidence("A { a { x: 1, } }"), 1, 33, "expected ident"},
      {evidence("A { a { x: 1 }, }"), 1, 35, "expected node_label"},
      {evidence("E(A -> B) { a -> b; }"), 1, 39, "expected node_label"},
      {evidence("E(A -> B) { a - > b }"), 1, 33, "expected edge_op"},
      {evidence("E(A -/> B) { a -> b }"), 1, 19, kEvidenceItem},
      {evidence("observe A(\"a\").x = 1;;"), 1, 40,
       "expected ident, observe_stmt, kw_choose_tok, or kw_unchoose_tok"},
      {evidence("A { };"), 1, 24, "expected ident, observe_stmt, kw_choose_tok, or kw_unchoose_tok"},
      {evidence("observe A(\"a\").x = 1e5"), 1, 39,
       "expected node_group, edge_group, observe_stmt, precision_annot, kw_choose_tok, or "
       "kw_unchoose_tok"},
      {evidence("observe A(\"a\").x = .5"), 1, 38, "expected number"},
      // Expressions and rules.
      {"rule r on M { where a < b < c }", 1, 27,
       "expected pattern_item, op_add, op_mul, field_access, call_suffix, kw_for_tok, "
       "kw_pattern_tok, kw_where_tok, kw_action_tok, kw_mode_tok, kw_and_tok, or kw_or_tok"},
      {"rule r on M { where a < = b }", 1, 25, "expected unary_expr"},
      {"rule r on M { where f(a,) }", 1, 25, "expected ident or unary_expr"},
      {"rule r on M { mode: fixpoint; }", 1, 29,
       "expected pattern_item, kw_for_tok, kw_pattern_tok, kw_where_tok, kw_action_tok, or "
       "kw_mode_tok"},
      {"rule r on M { action { suppress e weight = - 0.5 } }", 1, 44, "expected number"},
      {"rule r on M { action { n.x ~= 1 () } }", 1, 34, "expected soft_arg"},
      {"rule r on M { action { let a = 1;; } }", 1, 34, "expected action_stmt"},
  };
  for (const ErrorCase& c : cases) {
    const SyntaxError e = error_of(c.input);
    EXPECT_EQ(e.pos.line, c.line) << c.input;
    EXPECT_EQ(e.pos.col, c.col) << c.input;
    EXPECT_EQ(e.message, c.message) << c.input;
    EXPECT_EQ(e.kind, SyntaxErrorKind::Expected);
    ASSERT_FALSE(e.expected.empty());
    EXPECT_TRUE(std::is_sorted(e.expected.begin(), e.expected.end()));
  }
}

TEST(SyntaxError, RenderedText) {
  struct Case {
    std::string input;
    std::string rendered;
  };
  const std::vector<Case> cases = {
      {"schema S",
       " --> 1:9\n"
       "  |\n"
       "1 | schema S\n"
       "  |         ^---\n"
       "  |\n"
       "  = expected block_schema"},
      {"schema S {",
       " --> 1:11\n"
       "  |\n"
       "1 | schema S {\n"
       "  |           ^---\n"
       "  |\n"
       "  = expected kw_node_tok or kw_edge_tok"},
      // At the end of an input ending in a line feed the shown line is empty
      // (and the third line keeps its trailing space).
      {"schema S {\n",
       " --> 2:1\n"
       "  |\n"
       "2 | \n"
       "  | ^---\n"
       "  |\n"
       "  = expected kw_node_tok or kw_edge_tok"},
      {"schema S {\r\n",
       " --> 2:1\n"
       "  |\n"
       "2 | \n"
       "  | ^---\n"
       "  |\n"
       "  = expected kw_node_tok or kw_edge_tok"},
      // A lone carriage return starts no line: it counts as a column and is
      // removed from the shown line (so the underline, taken from the shown
      // line, runs one character further).
      {"schema S {\r",
       " --> 1:12\n"
       "  |\n"
       "1 | schema S {\n"
       "  |           ^---\n"
       "  |\n"
       "  = expected kw_node_tok or kw_edge_tok"},
      {"schema S {\r\tnode N { a : }",
       " --> 1:26\n"
       "  |\n"
       "1 | schema S {\tnode N { a : }\n"
       "  |           \t              ^---\n"
       "  |\n"
       "  = expected ident"},
      // A tab stays a tab in the underline.
      {"schema S {\n\tnode N { a : }",
       " --> 2:15\n"
       "  |\n"
       "2 | \tnode N { a : }\n"
       "  | \t             ^---\n"
       "  |\n"
       "  = expected ident"},
      // Multi-byte characters count one column and one underline space.
      {"/* h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 */ x",
       " --> 1:12\n"
       "  |\n"
       "1 | /* h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 */ x\n"
       "  |            ^---\n"
       "  |\n"
       "  = expected EOI, kw_schema_tok, kw_belief_model_tok, kw_evidence_tok, kw_rule_tok, or "
       "kw_flow_tok"},
      // A NUL byte in the shown line is kept as it is.
      {"schema S {" + std::string(1, '\0') + "}",
       " --> 1:11\n"
       "  |\n"
       "1 | schema S {" +
           std::string(1, '\0') +
           "}\n"
           "  |           ^---\n"
           "  |\n"
           "  = expected kw_node_tok or kw_edge_tok"},
      // The line after the error position is not shown.
      {"schema S {\nnode N { a : }\nedge E { }",
       " --> 2:14\n"
       "  |\n"
       "2 | node N { a : }\n"
       "  |              ^---\n"
       "  |\n"
       "  = expected ident"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input).rendered, c.rendered) << c.input;
}

TEST(SyntaxError, MarginGrowsWithLineNumber) {
  std::string input = "schema S {\n";
  for (int i = 0; i < 120; ++i) input += "  node N { a: T }\n";
  input += "  node N { a: }\n";
  EXPECT_EQ(error_of(input).rendered,
            "   --> 122:15\n"
            "    |\n"
            "122 |   node N { a: }\n"
            "    |               ^---\n"
            "    |\n"
            "    = expected ident");
  std::string ten = "\n\n\n\n\n\n\n\n\nx";
  EXPECT_EQ(error_of(ten).rendered,
            "  --> 10:1\n"
            "   |\n"
            "10 | x\n"
            "   | ^---\n"
            "   |\n"
            "   = " +
                std::string(kTopLevel));
}

TEST(SyntaxError, MessageJoinsNames) {
  EXPECT_EQ(expected_message({Rule::ident}), "expected ident");
  EXPECT_EQ(expected_message({Rule::ident, Rule::string}), "expected ident or string");
  EXPECT_EQ(expected_message({Rule::ident, Rule::label, Rule::string}),
            "expected ident, label, or string");
}

TEST(SyntaxError, RulesRunAloneReportTheirOwnFailure) {
  // A rule run alone from offset 0 may begin on whitespace: no skip runs
  // before its first element.
  const SyntaxError e = error_of(" x", Rule::ident);
  EXPECT_EQ(e.position, 0u);
  EXPECT_EQ(e.message, "expected ident");
  // A keyword alias runs its keyword token, which is what gets reported.
  EXPECT_EQ(error_of("schemas", Rule::KW_schema).message, "expected kw_schema_tok");
  // A single failure recorded inside a rule speaks for the rules around it:
  // the expression ladder down to unary_expr.
  EXPECT_EQ(error_of("", Rule::expr).message, "expected unary_expr");
  // A silent lexical rule records nothing at all.
  EXPECT_EQ(error_of("x", Rule::WHITESPACE).message, "unknown parsing error");
}

TEST(SyntaxError, InputBeyondThirtyTwoBitOffsetsIsRejected) {
  // Offsets are 32-bit; a longer input must be refused, not wrapped. The
  // input is a never-touched mapping, so the test costs no memory.
  const std::size_t size = kMaxInputBytes + 1;
  void* mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "cannot map " << size << " bytes";
  auto r = MorvaneParser::parse(Rule::program, std::string_view(static_cast<char*>(mem), size));
  munmap(mem, size);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SyntaxErrorKind::InputTooLarge);
  EXPECT_EQ(r.error().message, "input too large: more than 4294967280 bytes");
}

}  // namespace
}  // namespace nivorel::parser
