// Tokens, keyword boundaries, comments, and where the implicit skip lands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/parser/line_index.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "parse_tree_print.hpp"

namespace nivorel::parser {
namespace {

using testing::find_pair;
using testing::sexpr;

// One expectation: the input is parsed from the start with `rule`, and the printed result must
// equal `tree` exactly, so even the order of top-level pairs counts.
struct RuleCase {
  Rule rule;
  std::string input;
  std::string tree;  // the top-level pairs, or "error: ..."
};

// EXPECT rather than ASSERT lets every case in a table run after one fails, and the streamed rule
// name and input show which row broke.
void check(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    EXPECT_EQ(sexpr(c.rule, c.input), c.tree) << rule_name(c.rule) << " on: " << c.input;
  }
}

// A token rule only has to match a prefix of the input. "_x1 rest" yields ident=_x1 with " rest"
// left over. "a\xC3\xA9" stops before the two-byte letter, because identifier characters are ASCII
// here. A number takes a fraction only when a digit follows the dot, and it has no exponent: "1.x"
// and "1e5" both give 1, and "1.5.x" gives 1.5. String escapes stay raw in the pair text, and a
// raw line feed inside quotes is accepted.
TEST(Lexical, Tokens) {
  check({
      {Rule::ident, "_x1 rest", "ident=_x1"},
      {Rule::ident, "_", "ident=_"},
      {Rule::ident, "x_1", "ident=x_1"},
      {Rule::ident, "a\xC3\xA9", "ident=a"},
      {Rule::ident, "\xC3\xA9", "error: expected ident"},
      {Rule::ident, "1x", "error: expected ident"},
      {Rule::label, "Person", "label=Person"},
      {Rule::number, "-5", "number=-5"},
      {Rule::number, "12.50", "number=12.50"},
      {Rule::number, "1.x", "number=1"},
      {Rule::number, "1.", "number=1"},
      {Rule::number, "1.5.x", "number=1.5"},
      {Rule::number, "1e5", "number=1"},
      {Rule::number, ".5", "error: expected number"},
      {Rule::number, "- 5", "error: expected number"},
      {Rule::number, "+5", "error: expected number"},
      {Rule::string, "\"a b\" c", "string=\"\\\"a b\\\"\""},
      {Rule::string, "\"a\\\"b\"", "string=\"\\\"a\\\\\\\"b\\\"\""},
      {Rule::string, "\"a\\\\\" x\"", "string=\"\\\"a\\\\\\\\\\\"\""},
      {Rule::string, "\"a\\nb\"", "string=\"\\\"a\\\\nb\\\"\""},
      {Rule::string, "\"line\nfeed\"", "string=\"\\\"line\\nfeed\\\"\""},
      {Rule::string, "\"// not /* a comment\"", "string=\"\\\"// not /* a comment\\\"\""},
      {Rule::string, "\"unterminated", "error: expected string"},
      {Rule::string, "\"escaped quote at end\\\"", "error: expected string"},
      {Rule::EOI, "", "EOI"},
      {Rule::EOI, "x", "error: expected EOI"},
  });
}

// A keyword matches only if the next byte is not an ASCII word character, so "node{" and "node.x"
// match while "nodes", "node_" and "node1" fail. This is also why kw_edge_tok cannot take the
// front of "edge_aic".
TEST(Lexical, KeywordsNeedAWordBoundary) {
  check({
      {Rule::kw_node_tok, "node", "kw_node_tok"},
      {Rule::kw_node_tok, "node{", "kw_node_tok"},
      {Rule::kw_node_tok, "node.x", "kw_node_tok"},
      {Rule::kw_node_tok, "nodes", "error: expected kw_node_tok"},
      {Rule::kw_node_tok, "node_", "error: expected kw_node_tok"},
      {Rule::kw_node_tok, "node1", "error: expected kw_node_tok"},
      {Rule::kw_edge_tok, "edge_aic", "error: expected kw_edge_tok"},
      {Rule::kw_edge_aic_tok, "edge_aic", "kw_edge_aic_tok"},
      {Rule::kw_export_tok, "export_metric", "error: expected kw_export_tok"},
      {Rule::kw_apply_rule_tok, "apply_ruleset", "error: expected kw_apply_rule_tok"},
      {Rule::kw_nodes_tok, "nodes(", "kw_nodes_tok"},
      // A non-ASCII letter is not a word character.
      {Rule::kw_or_tok, "or\xC3\xA9", "kw_or_tok"},
      // Keywords are case-sensitive.
      {Rule::kw_true_tok, "True", "error: expected kw_true_tok"},
      // A KW_ alias runs its token and leaves the token's pair.
      {Rule::KW_where, "where x", "kw_where_tok"},
      {Rule::KW_non_bayesian_nudge, "non_bayesian_nudge", "kw_non_bayesian_nudge_tok"},
  });
  // Every keyword token, spelled right, at the end of the input.
  for (std::size_t k = 0; k < kRuleCount; ++k) {
    // Walks every rule index below kRuleCount by casting it to Rule, so each enumerator in that
    // range gets checked.
    const auto rule = static_cast<Rule>(k);
    const std::string_view name = rule_name(rule);
    // Only token rules are named with the "kw_" prefix; alias rules like KW_where are spelled in
    // capitals and are skipped here.
    if (!name.starts_with("kw_")) continue;
    // Removes the 3-byte "kw_" prefix and the 4-byte "_tok" suffix, 7 bytes in all. For example,
    // "kw_node_tok" (11 bytes) gives substr(3, 4) = "node".
    const std::string word(name.substr(3, name.size() - 7));
    auto r = MorvaneParser::parse(rule, word);
    ASSERT_TRUE(r.has_value()) << name;
    // The token pair's text must be exactly the word, so a keyword pair never holds the skip that
    // runs after it.
    EXPECT_EQ(r->top().begin().operator*().text(), word);
    // An extra "x" turns the word into a longer identifier, so the boundary check must reject the
    // keyword.
    EXPECT_FALSE(MorvaneParser::parse(rule, word + "x").has_value()) << name;
  }
}

// A keyword can still be used as a name. In "schema schema", the second word is read as ident
// because the grammar expects a name at that point.
TEST(Lexical, KeywordsAreNotReserved) {
  check({
      {Rule::program, "schema schema { node node { edge: node } }",
       "(program (schema_decl kw_schema_tok ident=schema (block_schema (node_decl kw_node_tok "
       "ident=node (attr_decl ident=edge ident=node)))) EOI)"},
      // "{" ends the keyword; the schema name is then missing.
      {Rule::program, "schema{ }", "error: expected ident"},
  });
}

// Plain literals are matched as bare prefixes with no word-boundary check. "uniformity" yields
// categorical_param_value=uniform with "ity" left unread, "presently" gives present, and "by" is
// followed at once by edge_bic. A matched literal prints as the rule's own text. When no literal
// fits, as with "source", the value falls through to an ident child and prints as a nested list.
TEST(Lexical, PlainLiteralsHaveNoBoundary) {
  check({
      // "exist" is a literal: "~" may follow at once.
      {Rule::exist_belief_decl, "exist~Bernoulli(pseudo_count = 2)",
       "(exist_belief_decl (posterior_type (bernoulli_posterior (bernoulli_param "
       "ident=pseudo_count number=2))))"},
      {Rule::categorical_param_value, "uniform", "categorical_param_value=uniform"},
      {Rule::categorical_param_value, "\"uniform\"",
       "(categorical_param_value string=\"\\\"uniform\\\"\")"},
      {Rule::categorical_param_value, "uniformity", "categorical_param_value=uniform"},
      {Rule::categorical_param_value, "source", "(categorical_param_value ident=source)"},
      {Rule::evidence_mode, "presently", "evidence_mode=present"},
      {Rule::model_selection_criterion, "edge_aic", "(model_selection_criterion kw_edge_aic_tok)"},
      {Rule::select_model_expr, "select_model { a, b } byedge_bic",
       "(select_model_expr kw_select_model_tok ident=a ident=b (model_selection_criterion "
       "kw_edge_bic_tok))"},
  });
  // The spelling of the family word leaves no trace.
  EXPECT_EQ(sexpr(Rule::posterior_type, "GaussianPosterior(mean = 0)"),
            sexpr(Rule::posterior_type, "Gaussian(mean = 0)"));
}

TEST(Lexical, CommentsAndWhitespace) {
  // An input with nothing but trivia still gives a program pair, whose only child is the
  // zero-width EOI pair.
  const std::string empty_program = "(program EOI)";
  check({
      {Rule::program, "", empty_program},
      {Rule::program, " \t\r\n", empty_program},
      {Rule::program, "// only a comment", empty_program},
      {Rule::program, "/* a */ // b\n/* c\n d */\n", empty_program},
      {Rule::program, "schema/**/S/* x */{//\n}//end",
       "(program (schema_decl kw_schema_tok ident=S block_schema=\"{//\\n}\") EOI)"},
      {Rule::program, "/* a /* b */ c */",
       "error: expected EOI, kw_schema_tok, kw_belief_model_tok, kw_evidence_tok, "
       "kw_rule_tok, or kw_flow_tok"},
      // A block comment ends at the first "*/" however many stars run before
      // it; "/*/" opens a comment without closing it; a double quote inside a
      // comment is comment text.
      {Rule::program, "/**/schema/***/S/** x **/{ /* \" */ }// \"",
       "(program (schema_decl kw_schema_tok ident=S block_schema=\"{ /* \\\" */ }\") EOI)"},
      {Rule::program, "/*/ x */schema S { }",
       "(program (schema_decl kw_schema_tok ident=S block_schema=\"{ }\") EOI)"},
      {Rule::program, "schema S { } /*/",
       "error: expected EOI, kw_schema_tok, kw_belief_model_tok, kw_evidence_tok, "
       "kw_rule_tok, or kw_flow_tok"},
      // A NUL byte is an ordinary character, here comment text.
      {Rule::program, "schema S { /*" + std::string(1, '\0') + "*/ }",
       "(program (schema_decl kw_schema_tok ident=S block_schema=\"{ /*" + std::string(1, '\0') +
           "*/ }\") EOI)"},
      // Form feed and no-break space are not whitespace.
      {Rule::program, "schema\fS { }", "error: expected ident"},
      {Rule::program, "schema S\xC2\xA0{ }", "error: expected block_schema"},
  });
  // Comments may stand between any two tokens.
  EXPECT_EQ(sexpr(Rule::program,
                  "belief_model/*1*/M/*2*/on/*3*/S/*4*/{/*5*/node/*6*/N/*7*/{/*8*/a/*9*/~/*a*/"
                  "Gaussian/*b*/(/*c*/mean/*d*/=/*e*/0/*f*/)/*g*/;/*h*/}/*i*/}"),
            "(program (belief_model_decl kw_belief_model_tok ident=M kw_on_tok ident=S "
            "(belief_model_body (node_belief_decl kw_node_tok ident=N (attr_belief_decl ident=a "
            "(posterior_type (gaussian_posterior (gaussian_param ident=mean number=0))))))) EOI)");
}

// The text of the first pair of kind `rule` in the parse of `input`.
std::string text_of(std::string_view input, Rule rule, Rule start = Rule::program) {
  // Parses from `start`, which is program unless the caller passes another rule; every SpanCase
  // relies on the default.
  auto tree = MorvaneParser::parse(start, input);
  // A failed parse becomes "error: " plus its message, so a table row can compare errors as text
  // too.
  if (!tree) return "error: " + tree.error().message;
  Pair found;
  // Searches from the first top-level pair, and returns "missing" when no pair of `rule` occurs
  // anywhere below it.
  if (!find_pair(*tree->top().begin(), rule, found)) return "missing";
  // The pair's text is the exact source slice it covers, including any comments or whitespace that
  // fall inside its span.
  return std::string(found.text());
}

TEST(Lexical, SkipPlacementInSpans) {
  struct SpanCase {
    std::string input;
    Rule rule;
    std::string text;
  };
  // Shared prefix for rule cases; each input adds its body and the closing brace.
  const std::string rule_head = "rule r on M { ";
  const std::vector<SpanCase> cases = {
      // A body ending in an optional part that matched nothing keeps the skip
      // that ran before it.
      {"schema S { node N { a: T  /* c */ b: U } }", Rule::attr_decl, "a: T  /* c */ "},
      {"schema S { node N { a: T; b: U } }", Rule::attr_decl, "a: T;"},
      {"schema S { node N { a : T } }", Rule::node_decl, "node N { a : T }"},
      {"evidence E on M { observe A(\"a\").x = 1 // note\n }", Rule::observe_attr_stmt,
       "observe A(\"a\").x = 1 // note\n "},
      {"evidence E on M { observe A(\"a\").x = 1 // note\n }", Rule::observe_stmt,
       "observe A(\"a\").x = 1 // note\n "},
      {"evidence E on M { observe A(\"a\").x = 1; }", Rule::observe_stmt,
       "observe A(\"a\").x = 1;"},
      {rule_head + "where x > 1 // weight\n  mode: m }", Rule::expr, "x > 1 // weight\n  "},
      {rule_head + "where x > 1 // weight\n  mode: m }", Rule::where_clause,
       "where x > 1 // weight\n  "},
      {rule_head + "where a * f(x) + b * g(y) }", Rule::add_expr, "a * f(x) + b * g(y)"},
      {rule_head + "where a * f(x) + b * g(y) }", Rule::mul_expr, "a * f(x)"},
      {rule_head + "where f(x) }", Rule::postfix, "f(x)"},
      {rule_head + "where f }", Rule::postfix, "f "},
      {rule_head + "where exists (a:A)-[e:T]->(b:B) }", Rule::exists_expr,
       "exists (a:A)-[e:T]->(b:B) "},
      {rule_head + "where exists (a:A)-[e:T]->(b:B) }", Rule::pattern_item,
       "(a:A)-[e:T]->(b:B)"},
      {rule_head + "pattern (a:A)-[e:T]->(b:B) }", Rule::pattern_list, "(a:A)-[e:T]->(b:B) "},
      // e+ keeps the skip after its first match even when no second follows,
      // and gives back the skip before a third that fails.
      {"flow F on M { graph g = h |> infer_beliefs  metric m = 1 }", Rule::pipeline_expr,
       "h |> infer_beliefs  "},
      {"flow F on M { graph g = h |> infer_beliefs |> infer_beliefs  metric m = 1 }",
       Rule::pipeline_expr, "h |> infer_beliefs |> infer_beliefs"},
      {"flow F on M { metric m = nodes(L) |> count()  }", Rule::metric_builder_expr,
       "nodes(L) |> count()  "},
      {"flow F on M { metric m = nodes(L) |> count() |> count()  }", Rule::metric_builder_expr,
       "nodes(L) |> count() |> count()"},
      {"flow F on M { metric m = nodes(L) |> fold(init = 0 ) }", Rule::fold_args,
       "init = 0 "},
      // The program covers the whole input, leading and trailing trivia too.
      {"  schema S { }  // end", Rule::program, "  schema S { }  // end"},
      {"  schema S { }  // end", Rule::schema_decl, "schema S { }"},
      {"  schema S { }  // end", Rule::EOI, ""},
  };
  // Each case parses a whole program and compares the slice of the first pair of the named rule,
  // not a count of pairs.
  for (const SpanCase& c : cases) {
    EXPECT_EQ(text_of(c.input, c.rule), c.text) << rule_name(c.rule) << " in: " << c.input;
  }
}

TEST(Lexical, PairPositions) {
  const std::string input = "schema S {\r\n  node N { a: T }\n}\n/* \xC3\xA9 */ schema T { }";
  auto tree = MorvaneParser::parse(Rule::program, input);
  ASSERT_TRUE(tree.has_value());
  // The program pair is the one top-level pair; its children are the two schema declarations
  // followed by EOI.
  const Pair program = *tree->top().begin();
  EXPECT_EQ(program.start(), 0u);
  // The program span runs from offset 0 to the input's size, so leading and trailing trivia belong
  // to it.
  EXPECT_EQ(program.end(), input.size());
  std::vector<Pair> decls = program.children();
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[1].start_pos().line, 4u);
  EXPECT_EQ(decls[1].start_pos().col, 9u);  // the accented letter counts once
  EXPECT_EQ(decls[1].end_pos().col, 21u);
  EXPECT_EQ(decls[0].end_pos().line, 3u);
  EXPECT_EQ(decls[0].end_pos().col, 2u);
  Pair node;
  ASSERT_TRUE(find_pair(program, Rule::node_decl, node));
  EXPECT_EQ(node.start_pos().line, 2u);
  EXPECT_EQ(node.start_pos().col, 3u);
  EXPECT_EQ(decls[2].rule(), Rule::EOI);
  // EOI is a zero-width pair placed at the very end of the input.
  EXPECT_EQ(decls[2].start(), input.size());

  // The line index agrees with the direct scan at every offset.
  const LineIndex index(input);
  // The loop includes offset input.size(), so the end-of-input position is compared too.
  // line_col_at scans the text directly, while LineIndex answers from its precomputed index.
  for (std::size_t off = 0; off <= input.size(); ++off) {
    const LineCol a = line_col_at(input, off);
    const LineCol b = index.at(off);
    EXPECT_EQ(a.line, b.line) << off;
    EXPECT_EQ(a.col, b.col) << off;
  }
}

}  // namespace
}  // namespace nivorel::parser
