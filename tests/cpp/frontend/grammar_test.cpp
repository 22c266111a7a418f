// Every construct of the language, parsed into its pairs. Trees are written
// as S-expressions (see parse_tree_print.hpp); the expression ladder's
// one-operand levels are collapsed except where the test says otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/parser/morvane_parser.hpp"
#include "parse_tree_print.hpp"

namespace nivorel::parser {
namespace {

using testing::sexpr;

// One input and the rendering expected for it.
struct Case {
  std::string input;
  // Apart from "rejected", the text is compared whole after the wrapper's tree parts are added, so
  // an exact "error: ..." text only matches under the empty wrapper.
  std::string tree;  // the pairs, or "error: ..." / "rejected"
};

// Where a case's input is placed before parsing, and where its expected
// pairs sit in the tree that parse gives. The empty wrapper parses the input
// as written.
struct Wrapper {
  // Glued directly to each case's input, with no space added.
  std::string input_before, input_after;
  // Placed around the expected pairs. kRuleBody's tree_before ends in a space so the body pair
  // follows the header's leaves.
  std::string tree_before, tree_after;
};

// A whole program whose only declaration is a rule with this body; the tree
// is the rule_body pair.
const Wrapper kRuleBody{"rule r on M { ", " }",
                        "(program (rule_decl kw_rule_tok ident=r kw_on_tok ident=M ", ") EOI)"};
// The same for a flow body; the tree is the flow_body pair.
const Wrapper kFlowBody{"flow F on M { ", " }",
                        "(program (flow_decl kw_flow_tok ident=F kw_on_tok ident=M ", ") EOI)"};

// Parses each wrapped input with `rule` and compares its pairs. "rejected"
// only asks for a syntax error.
void check(Rule rule, const std::vector<Case>& cases, const Wrapper& wrap = {}) {
  for (const Case& c : cases) {
    const std::string got = sexpr(rule, wrap.input_before + c.input + wrap.input_after);
    // A failure is recognised only by the "error: " prefix of what sexpr returns, so a rejected
    // case does not pin which message or position is reported.
    if (c.tree == "rejected") {
      EXPECT_TRUE(got.starts_with("error: ")) << c.input << "\n  gave: " << got;
    } else {
      // With a wrapper, an empty body's expected rule_body becomes (program (rule_decl kw_rule_tok
      // ident=r kw_on_tok ident=M rule_body) EOI).
      EXPECT_EQ(got, wrap.tree_before + c.tree + wrap.tree_after) << c.input;
    }
  }
}

TEST(Grammar, Programs) {
  // Each of the five declaration kinds can appear in one program. Bodies kept as one text leaf,
  // such as block_schema="{ }", show their source as written, while empty rule and flow bodies
  // show as bare pair names. A ";" after a declaration belongs to no declaration, so the program
  // is rejected.
  check(Rule::program,
        {
            {"schema S { } rule r on M { } flow F on M { } evidence E on M { } "
             "belief_model B on S { }",
             "(program (schema_decl kw_schema_tok ident=S block_schema=\"{ }\") (rule_decl "
             "kw_rule_tok ident=r kw_on_tok ident=M rule_body) (flow_decl kw_flow_tok ident=F "
             "kw_on_tok ident=M flow_body) (evidence_decl kw_evidence_tok ident=E kw_on_tok "
             "ident=M evidence_body=\"{ }\") (belief_model_decl kw_belief_model_tok ident=B "
             "kw_on_tok ident=S belief_model_body=\"{ }\") EOI)"},
            {"schema S { };", "rejected"},
        });
}

TEST(Grammar, Schemas) {
  // An attribute may end in ";" or in nothing but white space, and spaces around ":" are allowed.
  // An empty attribute (";;"), an attribute with no type and any attribute inside an edge are
  // rejected. A comment alone leaves the edge with no child pairs.
  check(Rule::schema_decl,
        {
            {"schema S { node N { a: T; b : U c:V } edge E { /* nothing */ } node M { } }",
             "(schema_decl kw_schema_tok ident=S (block_schema (node_decl kw_node_tok ident=N "
             "(attr_decl ident=a ident=T) (attr_decl ident=b ident=U) (attr_decl ident=c "
             "ident=V)) (edge_decl kw_edge_tok ident=E) (node_decl kw_node_tok ident=M)))"},
            {"schema S { edge E { a: T } }", "rejected"},
            {"schema S { node N { a: T;; } }", "rejected"},
            {"schema S { node N { a } }", "rejected"},
        });
}

TEST(Grammar, BeliefModels) {
  // The short name and the Posterior form give the same posterior pair, so the tree does not show
  // which one was written. An edge may declare exist more than once and mixes ";" with plain
  // spacing, and -1 is read as a single number leaf. Empty node and edge blocks give pairs with no
  // children.
  check(Rule::belief_model_decl,
        {
            {"belief_model M on S { node N { a ~ Gaussian(mean = 0, precision = 0.01); b ~ "
             "GaussianPosterior(mean = -1) } edge E { exist ~ Bernoulli(prior = 0.5, "
             "pseudo_count = 2) weight ~ Gaussian(mean = 1); exist ~ BernoulliPosterior(prior = "
             "1) } }",
             "(belief_model_decl kw_belief_model_tok ident=M kw_on_tok ident=S "
             "(belief_model_body (node_belief_decl kw_node_tok ident=N (attr_belief_decl ident=a "
             "(posterior_type (gaussian_posterior (gaussian_param ident=mean number=0) "
             "(gaussian_param ident=precision number=0.01)))) (attr_belief_decl ident=b "
             "(posterior_type (gaussian_posterior (gaussian_param ident=mean number=-1))))) "
             "(edge_belief_decl kw_edge_tok ident=E (exist_belief_decl (posterior_type "
             "(bernoulli_posterior (bernoulli_param ident=prior number=0.5) (bernoulli_param "
             "ident=pseudo_count number=2)))) (edge_weight_belief_decl kw_weight_tok "
             "(posterior_type (gaussian_posterior (gaussian_param ident=mean number=1)))) "
             "(exist_belief_decl (posterior_type (bernoulli_posterior (bernoulli_param "
             "ident=prior number=1)))))))"},
            {"belief_model M on S { node N { } edge E { } }",
             "(belief_model_decl kw_belief_model_tok ident=M kw_on_tok ident=S "
             "(belief_model_body (node_belief_decl kw_node_tok ident=N) (edge_belief_decl "
             "kw_edge_tok ident=E)))"},
        });
  // Categorical keeps every parameter in written order, repeats included. A bare identifier value
  // nests inside categorical_param_value, while uniform is printed as the leaf text of
  // categorical_param_value itself, and strings keep their quotes. prior = uniform_prior is
  // rejected although group_by = source takes an identifier. Arrays hold only strings or only
  // numbers, are never empty and take no trailing comma. Gaussian values must be number literals,
  // not names or sums. The type name must be one exact word in its written case, though a comment
  // before "(" is allowed.
  check(Rule::posterior_type,
        {
            {"Categorical(group_by = source, prior = uniform, pseudo_count = 3, categories = "
             "[\"a\", \"b\"], prior = [1, 2.5], group_by = \"s\", prior = \"uniform\", x = -1)",
             "(posterior_type (categorical_posterior (categorical_param ident=group_by "
             "(categorical_param_value ident=source)) (categorical_param ident=prior "
             "categorical_param_value=uniform) (categorical_param ident=pseudo_count "
             "(categorical_param_value number=3)) (categorical_param ident=categories "
             "(categorical_param_value (categorical_categories_array string=\"\\\"a\\\"\" "
             "string=\"\\\"b\\\"\"))) (categorical_param ident=prior (categorical_param_value "
             "(prior_array number=1 number=2.5))) (categorical_param ident=group_by "
             "(categorical_param_value string=\"\\\"s\\\"\")) (categorical_param ident=prior "
             "(categorical_param_value string=\"\\\"uniform\\\"\")) (categorical_param ident=x "
             "(categorical_param_value number=-1))))"},
            {"CategoricalPosterior(group_by = uniform)",
             "(posterior_type (categorical_posterior (categorical_param ident=group_by "
             "categorical_param_value=uniform)))"},
            {"Gaussian /* c */ (mean = 0)",
             "(posterior_type (gaussian_posterior (gaussian_param ident=mean number=0)))"},
            {"Gaussian()", "rejected"},
            {"Gaussian(mean = 0,)", "rejected"},
            {"Gaussian(mean = x)", "rejected"},
            {"Gaussian(mean = 1 + 1)", "rejected"},
            {"Gaussian Posterior(mean = 0)", "rejected"},
            {"GaussianX(mean = 0)", "rejected"},
            {"gaussian(mean = 0)", "rejected"},
            {"Categorical(prior = uniform_prior)", "rejected"},
            {"Categorical(prior = [])", "rejected"},
            {"Categorical(prior = [1, \"a\"])", "rejected"},
            {"Categorical(prior = [\"a\", 1])", "rejected"},
            {"Categorical(prior = [1, 2,])", "rejected"},
        });
}

TEST(Grammar, Evidence) {
  // A call-style node reference; the string label keeps its quotes, which appear escaped inside
  // the printed leaf.
  const std::string ref_a = "(node_ref ident=A (node_ref_call (node_label string=\"\\\"a\\\"\")))";
  // The bracket form takes only a string label, and A[a] and A[7] are rejected below.
  const std::string ref_b = "(node_ref ident=B (node_ref_bracket string=\"\\\"b\\\"\"))";
  // Shared by the observe, choose and unchoose cases that name edge E.
  const std::string edge_obs =
      "(edge_observe kw_edge_tok ident=E " + ref_a + " " + ref_b + ")";
  // Statements may be split by ";" or by nothing. An observed edge needs a weight or a mode word,
  // and choose takes neither. A number's sign must touch its digits, so "- 1" and "+1" are
  // rejected while -1.5 is accepted as a label. Edge entries take ";" or "," between them but no
  // trailing comma. Their arrow, -> or -/>, prints as an edge_op leaf and may not be split as "-
  // >". An empty group shows as a pair with no entries.
  check(Rule::evidence_body,
        {
            {"{ }", "evidence_body=\"{ }\""},
            {"{ observe edge E(A(\"a\"), B[\"b\"]) weight = 0.5 (precision = 4); "
             "observe edge E(A(\"a\"), B[\"b\"]) present "
             "observe A(\"a\").x = 1.5 (variance = 2) "
             "choose edge E(A(\"a\"), B[\"b\"]); unchoose edge E(A(\"a\"), B[\"b\"]) }",
             "(evidence_body (observe_stmt (observe_edge_weight_stmt kw_observe_tok " +
                 edge_obs +
                 " kw_weight_tok number=0.5 (precision_annot ident=precision number=4))) "
                 "(observe_stmt (observe_edge_stmt kw_observe_tok " +
                 edge_obs +
                 " evidence_mode=present)) (observe_stmt (observe_attr_stmt kw_observe_tok "
                 "(attr_observe " +
                 ref_a +
                 " ident=x number=1.5 (precision_annot ident=variance number=2)))) (choose_stmt "
                 "kw_choose_tok " +
                 edge_obs + ") (unchoose_stmt kw_unchoose_tok " + edge_obs + "))"},
            // Labels: string, identifier, number.
            {"{ observe A(x1).v = 1 observe A(-1.5).v = 2 observe A /* c */ (7).v = 3 }",
             "(evidence_body (observe_stmt (observe_attr_stmt kw_observe_tok (attr_observe "
             "(node_ref ident=A (node_ref_call (node_label ident=x1))) ident=v number=1))) "
             "(observe_stmt (observe_attr_stmt kw_observe_tok (attr_observe (node_ref ident=A "
             "(node_ref_call (node_label number=-1.5))) ident=v number=2))) (observe_stmt "
             "(observe_attr_stmt kw_observe_tok (attr_observe (node_ref ident=A (node_ref_call "
             "(node_label number=7))) ident=v number=3))))"},
            // Keywords as names: a node of type edge, a node group of type observe.
            {"{ observe edge(\"a\").x = 1 observe { a { x: 1 } } }",
             "(evidence_body (observe_stmt (observe_attr_stmt kw_observe_tok (attr_observe "
             "(node_ref ident=edge (node_ref_call (node_label string=\"\\\"a\\\"\"))) ident=x "
             "number=1))) (node_group ident=observe (node_entry (node_label ident=a) "
             "(node_attr_kv ident=x number=1))))"},
            // A mode word glued to the next statement.
            {"{ observe edge E(A(\"a\"), B[\"b\"]) presentobserve A(\"a\").x = 1 }",
             "(evidence_body (observe_stmt (observe_edge_stmt kw_observe_tok " + edge_obs +
                 " evidence_mode=present)) (observe_stmt (observe_attr_stmt kw_observe_tok "
                 "(attr_observe " +
                 ref_a + " ident=x number=1))))"},
            {"{ A { a { x: 1, y: 2 (precision = 4) }, \"b\" { } } }",
             "(evidence_body (node_group ident=A (node_entry (node_label ident=a) (node_attr_kv "
             "ident=x number=1) (node_attr_kv ident=y number=2 (precision_annot ident=precision "
             "number=4))) (node_entry (node_label string=\"\\\"b\\\"\"))))"},
            {"{ A { } E(A -> B) { } }",
             "(evidence_body (node_group ident=A) (edge_group ident=E ident=A ident=B))"},
            {"{ E(A -> B) { a -> b; c -/> d, 1->e } }",
             "(evidence_body (edge_group ident=E ident=A ident=B (edge_entry (node_label "
             "ident=a) edge_op=\"->\" (node_label ident=b)) (edge_entry (node_label ident=c) "
             "edge_op=\"-/>\" (node_label ident=d)) (edge_entry (node_label number=1) "
             "edge_op=\"->\" (node_label ident=e))))"},
            {"{ observe edge E(A(\"a\"), B(\"b\")) }", "rejected"},
            {"{ choose edge E(A(\"a\"), B(\"b\")) present }", "rejected"},
            {"{ observe A[a].x = 1 }", "rejected"},
            {"{ observe A[7].x = 1 }", "rejected"},
            {"{ observe A(\"a\").x = - 1 }", "rejected"},
            {"{ observe A(\"a\").x = +1 }", "rejected"},
            {"{ A { a { x: 1 } }; }", "rejected"},
            // Node entries are separated by "," only, unlike edge entries.
            {"{ A { a { }; b { } } }", "rejected"},
            {"{ E(A -> B) { a -> b, } }", "rejected"},
            {"{ E(A -> B) { a - > b } }", "rejected"},
        });
}

// Left-associative chains at one level print as a single pair listing every operand and operator,
// so a - b - c is one add_expr with three operands. A higher-precedence operator nests inside it,
// as b * c does inside a + b * c < d.
TEST(Grammar, ExpressionLadder) {
  // The full chain of nine pairs for a single operand.
  EXPECT_EQ(sexpr(Rule::expr, "1", /*collapse=*/false),
            "(expr (or_expr (and_expr (cmp_expr (add_expr (mul_expr (unary_expr (postfix "
            "number=1))))))))");
  // Rule::expr may stop before the end of its input: trailing text that does not continue the
  // expression is left over without error. That is why "a andb", "x = 1" and "a < = b" print only
  // their first operand. "1 -2" is subtraction, since the minus has an operand before it. (a < b)
  // < c needs its parentheses to chain, and the rule cases below reject a < b < c. true and false
  // print as keyword token leaves.
  check(Rule::expr,
        {
            {"a or b and c", "(or_expr ident=a (op_or kw_or_tok) (and_expr ident=b (op_and "
                             "kw_and_tok) ident=c))"},
            {"a - b - c", "(add_expr ident=a op_add=- ident=b op_add=- ident=c)"},
            {"a / b * c", "(mul_expr ident=a op_mul=/ ident=b op_mul=* ident=c)"},
            {"a + b * c < d", "(cmp_expr (add_expr ident=a op_add=+ (mul_expr ident=b "
                              "op_mul=* ident=c)) op_cmp=\"<\" ident=d)"},
            {"a <= b", "(cmp_expr ident=a op_cmp=\"<=\" ident=b)"},
            {"a>=b", "(cmp_expr ident=a op_cmp=\">=\" ident=b)"},
            {"a != b", "(cmp_expr ident=a op_cmp=\"!=\" ident=b)"},
            {"a == b", "(cmp_expr ident=a op_cmp=\"==\" ident=b)"},
            {"(a < b) < c", "(cmp_expr (paren_expr (cmp_expr ident=a op_cmp=\"<\" ident=b)) "
                            "op_cmp=\"<\" ident=c)"},
            // Prefixes bind tighter than every infix operator.
            {"not a == b", "(cmp_expr (unary_expr (op_unary kw_not_tok) ident=a) op_cmp=\"==\" "
                           "ident=b)"},
            {"-x * y", "(mul_expr (unary_expr op_unary=- ident=x) op_mul=* ident=y)"},
            {"-a.b", "(unary_expr op_unary=- (postfix ident=a (field_access ident=b)))"},
            {"--5", "(unary_expr op_unary=- (unary_expr op_unary=- number=5))"},
            {"- - x", "(unary_expr op_unary=- (unary_expr op_unary=- ident=x))"},
            {"not not x", "(unary_expr (op_unary kw_not_tok) (unary_expr (op_unary kw_not_tok) ident=x))"},
            {"1 -2", "(add_expr number=1 op_add=- number=2)"},
            {"a - -b", "(add_expr ident=a op_add=- (unary_expr op_unary=- ident=b))"},
            // Word operators need a boundary; "(" ends the word.
            {"orb", "ident=orb"},
            {"note", "ident=note"},
            {"a or(b)", "(or_expr ident=a (op_or kw_or_tok) (paren_expr ident=b))"},
            {"not(x)", "(unary_expr (op_unary kw_not_tok) (paren_expr ident=x))"},
            {"a andb", "ident=a"},
            // A comment starts after the operand.
            {"a//b", "ident=a"},
            {"a/*b*/ c", "ident=a"},
            {"x = 1", "ident=x"},
            {"a < = b", "ident=a"},
            {"true and false", "(and_expr kw_true_tok (op_and kw_and_tok) kw_false_tok)"},
        });
  // The op_unary for "not" holds its keyword token; for "-" it holds nothing.
  EXPECT_EQ(sexpr(Rule::unary_expr, "not x", false),
            "(unary_expr (op_unary kw_not_tok) (unary_expr (postfix ident=x)))");
  // op_or can also be the starting rule; its keyword token is its only child.
  EXPECT_EQ(sexpr(Rule::op_or, "or"), "(op_or kw_or_tok)");
}

TEST(Grammar, Operands) {
  // A postfix chain takes field accesses and calls in any mix, with spaces between them, after a
  // number, a name, true or a parenthesised expression; true takes a field but not a call. A field
  // needs a name after the dot, so "1 .5" stops at 1. An empty call prints as a call_suffix leaf
  // "()", and a trailing comma ends the parse at f. E[...] is special only around a field access,
  // so E[a] leaves just E. exists with no pattern, and or before "(", are plain identifiers.
  // nodes(L) is a call until |> follows, when it becomes a metric_builder_expr.
  check(Rule::expr,
        {
            {"1.x", "(postfix number=1 (field_access ident=x))"},
            {"1.5.x", "(postfix number=1.5 (field_access ident=x))"},
            {"1 .5", "number=1"},
            {"true.x", "(postfix kw_true_tok (field_access ident=x))"},
            {"true(1)", "kw_true_tok"},
            {"f(x)", "(postfix ident=f (call_suffix ident=x))"},
            {"f()", "(postfix ident=f call_suffix=\"()\")"},
            {"f( a , b = 2 )", "(postfix ident=f (call_suffix ident=a (named_arg ident=b "
                               "number=2)))"},
            {"f(x == 1)", "(postfix ident=f (call_suffix (cmp_expr ident=x op_cmp=\"==\" "
                          "number=1)))"},
            {"f(a,)", "ident=f"},
            {"f (x) . y(2)", "(postfix ident=f (call_suffix ident=x) (field_access ident=y) "
                             "(call_suffix number=2))"},
            {"(g) (1)", "(postfix (paren_expr ident=g) (call_suffix number=1))"},
            {"E[n.x]", "(e_bracket ident=n ident=x)"},
            {"E [ n . x ].y", "(postfix (e_bracket ident=n ident=x) (field_access ident=y))"},
            {"E[a]", "ident=E"},
            {"Ex", "ident=Ex"},
            {"exists (a:A)-[e:T]->(b:B) where a.x > 1 and b",
             "(exists_expr kw_exists_tok (pattern_item ident=a label=A ident=e ident=T ident=b "
             "label=B) kw_where_tok (and_expr (cmp_expr (postfix ident=a (field_access "
             "ident=x)) op_cmp=\">\" number=1) (op_and kw_and_tok) ident=b))"},
            {"exists (a:A)-[e:T]->(b:B) and c",
             "(and_expr (exists_expr kw_exists_tok (pattern_item ident=a label=A ident=e "
             "ident=T ident=b label=B)) (op_and kw_and_tok) ident=c)"},
            // "not exists" is a prefix not over an exists subquery.
            {"not exists (a:A)-[e:T]->(b:B)",
             "(unary_expr (op_unary kw_not_tok) (exists_expr kw_exists_tok (pattern_item ident=a "
             "label=A ident=e ident=T ident=b label=B)))"},
            {"not exists", "(unary_expr (op_unary kw_not_tok) ident=exists)"},
            {"x + exists", "(add_expr ident=x op_add=+ ident=exists)"},
            {"or(b)", "(postfix ident=or (call_suffix ident=b))"},
            {"nodes(L)", "(postfix ident=nodes (call_suffix ident=L))"},
            {"1 + nodes(L) |> count()",
             "(add_expr number=1 op_add=+ (metric_builder_expr (builder_start kw_nodes_tok "
             "label=L) pipe_op=\"|>\" (builder_step (builder_count kw_count_tok))))"},
        });
  // Rules not reached from a program still work when run alone.
  check(Rule::not_exists_expr,
        {{"not exists (a:A)-[e:T]->(b:B) where x",
          "(not_exists_expr kw_not_tok kw_exists_tok (pattern_item ident=a label=A ident=e "
          "ident=T ident=b label=B) kw_where_tok ident=x)"}});
  // primary is not a ladder level, so its pair stays around the single leaf.
  check(Rule::primary, {{"x", "(primary ident=x)"}, {"false", "(primary kw_false_tok)"}});
  check(Rule::observe_target,
        {{"A(a).x = 1", "(observe_target (attr_observe (node_ref ident=A (node_ref_call "
                        "(node_label ident=a))) ident=x number=1))"}});
  // Braces in comments do not count; braces in strings do.
  check(Rule::block, {{"{ a { b } /* } */ { {} } }", "(block block=\"{ b }\" (block block=\"{}\"))"},
                      {"{ \"}\" }", "block=\"{ \\\"}\""},
                      {"{ { }", "rejected"}});
}

TEST(Grammar, Patterns) {
  // The edge binding and its type print as plain ident leaves, while both node types print as
  // label leaves.
  const std::string pattern =
      "(pattern_item ident=a label=A ident=e ident=T ident=b label=B)";
  // White space and comments may sit between any of the pattern's tokens, and keywords such as
  // edge, for and not serve as names and labels. Both nodes need a label, the edge needs a type,
  // and the arrow may not be split.
  check(Rule::pattern_item,
        {
            {"(a:A)-[e:T]->(b:B)", pattern},
            {"( a : A ) - [ e : T ] -> ( b : B )", pattern},
            {"(a:A)-/* c */[e:T]->(b:B)", pattern},
            {"(node:edge)-[rule:for]->(where:not)",
             "(pattern_item ident=node label=edge ident=rule ident=for ident=where label=not)"},
            {"(a:A)-[e:T]- >(b:B)", "rejected"},
            {"(a)-[e:T]->(b:B)", "rejected"},
            {"(a:A)-[e]->(b:B)", "rejected"},
        });
}

TEST(Grammar, Rules) {
  // The expected rule_body pairs below embed this pattern once per occurrence.
  const std::string p_ab = "(pattern_item ident=a label=A ident=e ident=T ident=b label=B)";
  // Cases run as whole programs, so text the body cannot take makes the parse fail: a < b < c, a
  // trailing comma after a pattern and a ";" after a mode clause are all rejected. An empty action
  // block prints as an action_block leaf. Spaces around ":" in a mode clause or a for binding are
  // allowed.
  check(Rule::program, {
      {"", "rule_body"},
      {"(a:A)-[e:T]->(b:B) where a.x > 1 => { delete e }",
       "(rule_body (sugar_rule " + p_ab +
           " kw_where_tok (cmp_expr (postfix ident=a (field_access ident=x)) op_cmp=\">\" "
           "number=1) (action_block (action_stmt (delete_stmt kw_delete_tok ident=e)))))"},
      {"(a:A)-[e:T]->(b:B) => { }", "(rule_body (sugar_rule " + p_ab + " action_block=\"{ }\"))"},
      {"for (v : L) => { let y = 1 }",
       "(rule_body (for_sugar kw_for_tok ident=v label=L (action_block (action_stmt (let_stmt "
       "kw_let_tok ident=y number=1)))))"},
      {"for (v:L) where v.x => { }",
       "(rule_body (for_sugar kw_for_tok ident=v label=L kw_where_tok (postfix ident=v "
       "(field_access ident=x)) action_block=\"{ }\"))"},
      {"pattern (a:A)-[e:T]->(b:B), (a:A)-[e:T]->(b:B)",
       "(rule_body (pattern_clause kw_pattern_tok (pattern_list " + p_ab + " " + p_ab + ")))"},
      {"where x > 1", "(rule_body (where_clause kw_where_tok (cmp_expr ident=x op_cmp=\">\" "
                      "number=1)))"},
      {"where x > 1 => { }", "(rule_body (where_clause kw_where_tok (cmp_expr ident=x "
                             "op_cmp=\">\" number=1) action_block=\"{ }\"))"},
      {"mode: fixpoint mode : for_each",
       "(rule_body (mode_clause kw_mode_tok ident=fixpoint) (mode_clause kw_mode_tok "
       "ident=for_each))"},
      // The "(" of a sugar rule's pattern is no call suffix of the where part.
      {"where x (a:A)-[e:T]->(b:B) => { }",
       "(rule_body (where_clause kw_where_tok ident=x) (sugar_rule " + p_ab +
           " action_block=\"{ }\"))"},
      {"pattern (a:A)-[e:T]->(b:B),", "rejected"},
      {"mode: fixpoint;", "rejected"},
      {"where a < b < c", "rejected"},
  }, kRuleBody);
}

TEST(Grammar, Actions) {
  // Statements may end in ";" but not ";;". A variance clause is preserve, decrease with an
  // optional (factor = ...), or increase, which needs its factor in parentheses. Soft update
  // arguments print without their names, only fixed names are taken so counts is rejected, and an
  // empty group is rejected. delete takes a confidence word, not a number, and suppress takes a
  // signed weight whose sign touches its digits.
  check(Rule::action_block,
        {
            {"{ let a = 1 let b = a * 2; }",
             "(action_block (action_stmt (let_stmt kw_let_tok ident=a number=1)) (action_stmt "
             "(let_stmt kw_let_tok ident=b (mul_expr ident=a op_mul=* number=2))))"},
            {"{ non_bayesian_nudge a.x to b + 1 variance = increase(factor = 2); }",
             "(action_block (action_stmt (nbnudge_stmt kw_non_bayesian_nudge_tok (node_attr "
             "ident=a ident=x) kw_to_tok (add_expr ident=b op_add=+ number=1) (variance_clause "
             "kw_variance_tok (increase_clause kw_increase_tok number=2)))))"},
            {"{ non_bayesian_nudge a.x to 1 variance = preserve "
             "non_bayesian_nudge a.x to 1 variance = decrease "
             "non_bayesian_nudge a.x to 1 variance = decrease(factor = 0.5) "
             "non_bayesian_nudge a.x to 1 }",
             "(action_block (action_stmt (nbnudge_stmt kw_non_bayesian_nudge_tok (node_attr "
             "ident=a ident=x) kw_to_tok number=1 (variance_clause kw_variance_tok "
             "kw_preserve_tok))) (action_stmt (nbnudge_stmt kw_non_bayesian_nudge_tok "
             "(node_attr ident=a ident=x) kw_to_tok number=1 (variance_clause kw_variance_tok "
             "(decrease_clause kw_decrease_tok)))) (action_stmt (nbnudge_stmt "
             "kw_non_bayesian_nudge_tok (node_attr ident=a ident=x) kw_to_tok number=1 "
             "(variance_clause kw_variance_tok (decrease_clause kw_decrease_tok number=0.5)))) "
             "(action_stmt (nbnudge_stmt kw_non_bayesian_nudge_tok (node_attr ident=a ident=x) "
             "kw_to_tok number=1)))"},
            {"{ n.x ~= 0.5 (precision = 2, count = 3) count = 5 }",
             "(action_block (action_stmt (soft_update_stmt (node_attr ident=n ident=x) "
             "number=0.5 (soft_args (soft_arg number=2) (soft_arg number=3)) (soft_arg "
             "number=5))))"},
            // After an operand that takes a call suffix, the group is its call.
            {"{ n.x ~= v (precision = 2) }",
             "(action_block (action_stmt (soft_update_stmt (node_attr ident=n ident=x) "
             "(postfix ident=v (call_suffix (named_arg ident=precision number=2))))))"},
            {"{ n.x ~= v precision = 2; }",
             "(action_block (action_stmt (soft_update_stmt (node_attr ident=n ident=x) ident=v "
             "(soft_arg number=2))))"},
            // Keywords are identifiers where a statement keyword fails.
            {"{ let.x ~= 1 delete.x ~= 2 }",
             "(action_block (action_stmt (soft_update_stmt (node_attr ident=let ident=x) "
             "number=1)) (action_stmt (soft_update_stmt (node_attr ident=delete ident=x) "
             "number=2)))"},
            {"{ delete e confidence = high delete e (confidence = low); delete e }",
             "(action_block (action_stmt (delete_stmt kw_delete_tok ident=e (delete_arg "
             "ident=high))) (action_stmt (delete_stmt kw_delete_tok ident=e (delete_args "
             "(delete_arg ident=low)))) (action_stmt (delete_stmt kw_delete_tok ident=e)))"},
            {"{ suppress e weight = 0.5 suppress e (weight=-0.5); }",
             "(action_block (action_stmt (suppress_stmt kw_suppress_tok ident=e (suppress_arg "
             "number=0.5))) (action_stmt (suppress_stmt kw_suppress_tok ident=e (suppress_args "
             "(suppress_arg number=-0.5)))))"},
            {"{ let a = 1;; }", "rejected"},
            {"{ non_bayesian_nudge a.x to 1 variance = increase factor = 2 }", "rejected"},
            {"{ n.x ~= 1 () }", "rejected"},
            {"{ n.x ~ = v }", "rejected"},
            {"{ n.x ~= 1 counts = 1 }", "rejected"},
            {"{ delete e (confidence = 0.9) }", "rejected"},
            {"{ delete_edge e }", "rejected"},
            {"{ suppress e weight = - 0.5 }", "rejected"},
        });
}

TEST(Grammar, Flows) {
  // Cases run as whole programs inside kFlowBody. A graph expression is one of four forms:
  // from_evidence with a name, from_graph with a quoted string, select_model over a non-empty list
  // with no trailing comma and an exact criterion word, or a name followed by at least one
  // transform. So from_evidence ev cannot be piped further, a bare g1 is rejected, and
  // infer_beliefs takes no parentheses. A ruleset list follows the same list rules. A metric
  // pipeline followed by an operator must be parenthesised, and import_metric takes an identifier,
  // not a string.
  check(Rule::program, {
      {"", "flow_body"},
      {"graph g = from_evidence ev",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (from_evidence_expr "
       "kw_from_evidence_tok ident=ev))))"},
      {"graph g = from_graph \"prior\"",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (from_graph_expr "
       "kw_from_graph_tok string=\"\\\"prior\\\"\"))))"},
      {"graph g = select_model { a } by edge_aic",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (select_model_expr "
       "kw_select_model_tok ident=a (model_selection_criterion kw_edge_aic_tok)))))"},
      {"graph g = h |> apply_rule r |> apply_ruleset { r1, r2 } |> snapshot \"s\" |> "
       "infer_beliefs |> prune_edges T where p < 0.1",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (pipeline_expr ident=h "
       "pipe_op=\"|>\" (apply_rule_tr kw_apply_rule_tok ident=r) pipe_op=\"|>\" "
       "(apply_ruleset_tr kw_apply_ruleset_tok ident=r1 ident=r2) pipe_op=\"|>\" (snapshot_tr "
       "kw_snapshot_tok string=\"\\\"s\\\"\") pipe_op=\"|>\" (infer_beliefs_tr "
       "kw_infer_beliefs_tok) pipe_op=\"|>\" (prune_edges_tr kw_prune_edges_tok ident=T "
       "kw_where_tok (cmp_expr ident=p op_cmp=\"<\" number=0.1))))))"},
      // Names that are, or begin with, keywords start a pipeline.
      {"graph g = from_evidence_x |> infer_beliefs graph h = from_evidence |> infer_beliefs",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (pipeline_expr "
       "ident=from_evidence_x pipe_op=\"|>\" (infer_beliefs_tr kw_infer_beliefs_tok)))) "
       "(graph_stmt kw_graph_tok ident=h (graph_expr (pipeline_expr ident=from_evidence "
       "pipe_op=\"|>\" (infer_beliefs_tr kw_infer_beliefs_tok)))))"},
      {"metric m on g = nodes(L) |> count()",
       "(flow_body (metric_stmt kw_metric_tok ident=m kw_on_tok ident=g (metric_builder_expr "
       "(builder_start kw_nodes_tok label=L) pipe_op=\"|>\" (builder_step (builder_count "
       "kw_count_tok)))))"},
      {"metric m = nodes(L)",
       "(flow_body (metric_stmt kw_metric_tok ident=m (postfix ident=nodes (call_suffix "
       "ident=L))))"},
      {"metric m = (nodes(L) |> count()) + 1",
       "(flow_body (metric_stmt kw_metric_tok ident=m (add_expr (paren_expr "
       "(metric_builder_expr (builder_start kw_nodes_tok label=L) pipe_op=\"|>\" (builder_step "
       "(builder_count kw_count_tok)))) op_add=+ number=1)))"},
      {"export g as \"a\" export_metric m as \"b\" import_metric c as d",
       "(flow_body (export_stmt kw_export_tok ident=g kw_as_tok string=\"\\\"a\\\"\") "
       "(metric_export_stmt kw_export_metric_tok ident=m kw_as_tok string=\"\\\"b\\\"\") "
       "(metric_import_stmt kw_import_metric_tok ident=c kw_as_tok ident=d))"},
      {"graph g = select_model { a, b } byedge_bic",
       "(flow_body (graph_stmt kw_graph_tok ident=g (graph_expr (select_model_expr "
       "kw_select_model_tok ident=a ident=b (model_selection_criterion kw_edge_bic_tok)))))"},
      {"graph g = from_evidence ev;", "rejected"},
      {"graph g = from_evidence ev |> infer_beliefs", "rejected"},
      {"graph g2 = g1", "rejected"},
      {"graph g = h |> infer_beliefs()", "rejected"},
      {"graph g = select_model { } by edge_aic", "rejected"},
      {"graph g = select_model { a, } by edge_aic", "rejected"},
      {"graph g = select_model { a, b } by edge_aicx", "rejected"},
      {"graph g = h |> apply_ruleset { }", "rejected"},
      {"graph g = h |> apply_ruleset { r1, }", "rejected"},
      {"graph g = from_graph prior", "rejected"},
      {"import_metric \"alias\" as m2", "rejected"},
      {"metric m = nodes(L) |> count() + 1", "rejected"},
  }, kFlowBody);
  // Kept outside kFlowBody, whose input always supplies "on M"; a flow without on is rejected.
  EXPECT_TRUE(sexpr(Rule::program, "flow F { }").starts_with("error: "));
}

TEST(Grammar, MetricBuilderPipelines) {
  // The grammar accepts several aggregates in one pipeline and order_by ahead of fold; which
  // combinations are allowed is decided when the metric is built, not here. A where step's
  // expression can itself be a pipeline, which then takes every later step. The label must be an
  // identifier, each step needs its parentheses, sum needs by =, and fold needs at least one
  // argument. nodes(L) alone is not a pipeline, and fold arguments print without their names.
  check(Rule::metric_builder_expr,
        {
            {"nodes(L) |> where x > 0 |> sum( by = x ) |> avg(by=y) |> order_by(z) |> "
             "fold(init = 0, step = acc + 1, order_by = z) |> count()",
             "(metric_builder_expr (builder_start kw_nodes_tok label=L) pipe_op=\"|>\" "
             "(builder_step (builder_where kw_where_tok (cmp_expr ident=x op_cmp=\">\" "
             "number=0))) pipe_op=\"|>\" (builder_step (builder_sum kw_sum_tok ident=x)) "
             "pipe_op=\"|>\" (builder_step (builder_avg kw_avg_tok ident=y)) pipe_op=\"|>\" "
             "(builder_step (builder_order kw_order_by_tok ident=z)) pipe_op=\"|>\" (builder_step "
             "(builder_fold kw_fold_tok (fold_args (fold_arg number=0) (fold_arg (add_expr "
             "ident=acc op_add=+ number=1)) (fold_arg ident=z)))) pipe_op=\"|>\" (builder_step "
             "(builder_count kw_count_tok)))"},
            // A pipeline inside a where step takes the steps that follow.
            {"nodes(A) |> where nodes(B) |> count() |> sum(by = x)",
             "(metric_builder_expr (builder_start kw_nodes_tok label=A) pipe_op=\"|>\" "
             "(builder_step (builder_where kw_where_tok (metric_builder_expr (builder_start "
             "kw_nodes_tok label=B) pipe_op=\"|>\" (builder_step (builder_count kw_count_tok)) "
             "pipe_op=\"|>\" (builder_step (builder_sum kw_sum_tok ident=x))))))"},
            {"nodes(\"L\") |> count()", "rejected"},
            {"nodes(L) |> count", "rejected"},
            {"nodes(L) |> sum(x)", "rejected"},
            {"nodes(L) |> fold()", "rejected"},
            {"nodes(L)", "rejected"},
        });
}

}  // namespace
}  // namespace nivorel::parser
