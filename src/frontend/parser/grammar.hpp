// The language's grammar on the parsing-expression runtime: one type per
// rule, named exactly like its rule kind, declared in the order of
// parser::Rule.
//
// Reading a declaration: `Seq<a, b>` is `a ~ b`, `Alt<a, b>` is `a | b`,
// `Opt`, `Star`, `Plus` and `Not` are `e?`, `e*`, `e+` and `!e`, and
// `L<"x">` is the literal "x". `Nest<e>` marks where a nesting level opens.
#pragma once

#include "frontend/parser/peg_runtime.hpp"
#include "frontend/parser/rule.hpp"

namespace nivorel::parser::grammar {

using peg::Alt;
using peg::ANY;
using peg::ASCII_ALPHA;
using peg::ASCII_ALPHANUMERIC;
using peg::ASCII_DIGIT;
using peg::AtEnd;
using peg::Nest;
using peg::Not;
using peg::Opt;
using peg::Plus;
using peg::Seq;
using peg::SOI;
using peg::Star;
// Short name for a literal rule: `L<"=>">` matches exactly the two characters `=>`, with no
// word-boundary check (keywords go through NIVOREL_KW_TOK instead).
template <peg::Text T>
using L = peg::Lit<T>;

// Defines a rule type named after its Rule enumerator, so every name passed here must also exist
// in parser::Rule. The body is taken as __VA_ARGS__ because it is usually a template list with
// top-level commas, such as `Seq<a, b>`, which the preprocessor would otherwise split into several
// macro arguments.
#define NIVOREL_NORMAL(name, ...) \
  struct name : peg::NormalRule<Rule::name, __VA_ARGS__> {}
// A level of a recursive chain, inlined into its caller (see peg::Frame).
#define NIVOREL_NORMAL_FLAT(name, ...) \
  struct name : peg::NormalRule<Rule::name, __VA_ARGS__, peg::Frame::Inline> {}
// A rule where nesting recurses: always a stack frame of its own.
#define NIVOREL_NORMAL_FRAME(name, ...) \
  struct name : peg::NormalRule<Rule::name, __VA_ARGS__, peg::Frame::Own> {}
// The rules defined with this macro are the token-level ones: ident, label, string, number and
// every keyword token.
#define NIVOREL_ATOMIC(name, ...) \
  struct name : peg::AtomicRule<Rule::name, __VA_ARGS__> {}
// A silent rule leaves no pair of its own, and the builders find what it matched directly under
// the enclosing pair. For example, the first child of model_selection_criterion is a
// kw_edge_aic_tok or kw_edge_bic_tok pair, not a KW_ alias.
#define NIVOREL_SILENT(name, ...) \
  struct name : peg::SilentRule<Rule::name, __VA_ARGS__> {}
// Used only for WHITESPACE and COMMENT.
#define NIVOREL_SILENT_ATOMIC(name, ...) \
  struct name : peg::SilentAtomicRule<Rule::name, __VA_ARGS__> {}

// A keyword matches only as a whole word.
using WordChar = Alt<ASCII_ALPHANUMERIC, L<"_">>;
// Defines kw_<word>_tok, which accepts the word only when the next character is not a letter,
// digit or underscore. On `nodes(P)`, kw_node_tok matches `node`, then Not<WordChar> sees `s` and
// fails, leaving `nodes` for kw_nodes_tok or ident. At end of input WordChar fails, so a trailing
// keyword is accepted.
#define NIVOREL_KW_TOK(word) NIVOREL_ATOMIC(kw_##word##_tok, Seq<L<#word>, Not<WordChar>>)
// Defines KW_<word> as a silent wrapper of the token, so parse trees carry the kw_<word>_tok pair,
// and the builders test for those kinds.
#define NIVOREL_KW_ALIAS(word) NIVOREL_SILENT(KW_##word, kw_##word##_tok)

// Every rule is declared first, so that bodies may refer to any of them.
#define NIVOREL_DECLARE(name) struct name;
// Every rule name, expanded by the X argument. A rule whose type is referred to before its own
// definition must be listed here; examples are expr from paren_expr and the KW_ aliases used long
// before the keyword section.
#define NIVOREL_RULES(X)                                                                     \
  X(EOI) X(WHITESPACE) X(COMMENT) X(LINE_COMMENT) X(BLOCK_COMMENT) X(ident) X(label)         \
  X(string) X(program) X(decl) X(schema_decl) X(block_schema) X(node_decl) X(edge_decl)      \
  X(attr_decl) X(belief_model_decl) X(belief_model_body) X(node_belief_decl)                 \
  X(attr_belief_decl) X(edge_belief_decl) X(exist_belief_decl) X(edge_weight_belief_decl)    \
  X(posterior_type) X(gaussian_posterior) X(gaussian_param) X(bernoulli_posterior)           \
  X(bernoulli_param) X(categorical_posterior) X(categorical_param)                           \
  X(categorical_param_value) X(categorical_categories_array) X(prior_array)                  \
  X(evidence_decl) X(evidence_body) X(node_group) X(node_entry) X(node_attr_kv)              \
  X(edge_group) X(edge_op) X(edge_entry) X(choose_stmt) X(unchoose_stmt) X(observe_stmt)     \
  X(observe_edge_stmt) X(observe_edge_weight_stmt) X(observe_attr_stmt) X(observe_target)    \
  X(edge_observe) X(attr_observe) X(precision_annot) X(node_ref) X(node_ref_bracket)         \
  X(node_ref_call) X(node_label) X(evidence_mode) X(kw_observe_tok) X(KW_observe)            \
  X(kw_choose_tok) X(kw_unchoose_tok) X(KW_choose) X(KW_unchoose) X(block) X(block_inner)    \
  X(rule_decl) X(rule_body) X(sugar_rule) X(for_sugar) X(pattern_clause) X(pattern_list)     \
  X(pattern_item) X(where_clause) X(action_clause) X(action_block) X(action_stmt)            \
  X(let_stmt) X(node_attr) X(nbnudge_stmt) X(variance_clause) X(increase_clause)             \
  X(decrease_clause) X(soft_update_stmt) X(soft_args) X(soft_arg) X(delete_stmt)             \
  X(delete_args) X(delete_arg) X(suppress_stmt) X(suppress_args) X(suppress_arg)             \
  X(mode_clause) X(flow_decl) X(flow_body) X(graph_stmt) X(graph_expr)                       \
  X(from_evidence_expr) X(from_graph_expr) X(select_model_expr)                              \
  X(model_selection_criterion) X(pipeline_expr) X(pipe_op) X(transform) X(apply_rule_tr)     \
  X(apply_ruleset_tr) X(snapshot_tr) X(infer_beliefs_tr) X(prune_edges_tr) X(metric_stmt)    \
  X(metric_builder_expr) X(builder_start) X(builder_step) X(builder_where) X(builder_sum)     \
  X(builder_count) X(builder_avg) X(builder_order) X(builder_fold) X(fold_args) X(fold_arg)  \
  X(export_stmt) X(metric_export_stmt) X(metric_import_stmt) X(expr) X(or_expr) X(op_or)     \
  X(and_expr) X(op_and) X(cmp_expr) X(op_cmp) X(add_expr) X(op_add) X(mul_expr) X(op_mul)    \
  X(unary_expr) X(op_unary) X(call_primary) X(postfix) X(field_access) X(call_suffix)        \
  X(arg) X(named_arg) X(primary) X(paren_expr) X(e_bracket) X(exists_expr)                   \
  X(not_exists_expr) X(number) X(boolean) X(kw_schema_tok) X(kw_node_tok) X(kw_edge_tok)     \
  X(kw_belief_model_tok) X(kw_on_tok) X(kw_evidence_tok) X(kw_rule_tok) X(kw_for_tok)        \
  X(kw_pattern_tok) X(kw_where_tok) X(kw_action_tok) X(kw_mode_tok) X(kw_flow_tok)           \
  X(kw_graph_tok) X(kw_from_evidence_tok) X(kw_from_graph_tok) X(kw_select_model_tok)        \
  X(kw_edge_aic_tok) X(kw_edge_bic_tok) X(kw_apply_rule_tok) X(kw_apply_ruleset_tok)         \
  X(kw_snapshot_tok) X(kw_infer_beliefs_tok) X(kw_prune_edges_tok) X(kw_metric_tok)          \
  X(kw_nodes_tok) X(kw_sum_tok) X(kw_count_tok) X(kw_avg_tok) X(kw_order_by_tok)             \
  X(kw_fold_tok) X(kw_export_tok) X(kw_as_tok) X(kw_export_metric_tok)                       \
  X(kw_import_metric_tok) X(KW_schema) X(KW_node) X(KW_edge) X(KW_belief_model) X(KW_on)     \
  X(KW_evidence) X(KW_rule) X(KW_for) X(KW_pattern) X(KW_where) X(KW_action) X(kw_to_tok)    \
  X(kw_non_bayesian_nudge_tok) X(kw_delete_tok) X(kw_suppress_tok) X(kw_variance_tok)        \
  X(kw_preserve_tok) X(kw_increase_tok) X(kw_decrease_tok) X(kw_weight_tok) X(KW_mode)       \
  X(KW_flow) X(KW_graph) X(KW_from_evidence) X(KW_from_graph) X(KW_select_model)             \
  X(KW_edge_aic) X(KW_edge_bic) X(KW_apply_rule) X(KW_apply_ruleset) X(KW_snapshot)          \
  X(KW_infer_beliefs) X(KW_prune_edges) X(KW_metric) X(KW_nodes) X(KW_sum) X(KW_count)       \
  X(KW_avg) X(KW_order_by) X(KW_fold) X(KW_export) X(KW_as) X(KW_export_metric)              \
  X(KW_import_metric) X(kw_let_tok) X(kw_exists_tok) X(kw_and_tok) X(kw_or_tok)              \
  X(kw_not_tok) X(kw_true_tok) X(kw_false_tok) X(KW_and) X(KW_or) X(KW_not) X(KW_true)       \
  X(KW_false) X(KW_let) X(KW_exists) X(KW_to) X(KW_non_bayesian_nudge) X(KW_delete)          \
  X(KW_suppress) X(KW_variance) X(KW_preserve) X(KW_increase) X(KW_decrease) X(KW_weight)

// Expands to one `struct name;` per listed rule. This lets recursive chains such as expr, or_expr
// and so on down to paren_expr and back to expr name each other as template arguments.
NIVOREL_RULES(NIVOREL_DECLARE)
#undef NIVOREL_DECLARE

// --- Lexical layer ---------------------------------------------------------

NIVOREL_NORMAL(EOI, AtEnd);
// One or more of space, tab, carriage return or line feed, so it never matches empty input.
NIVOREL_SILENT_ATOMIC(WHITESPACE, Plus<Alt<L<" ">, L<"\t">, L<"\r">, L<"\n">>>);
NIVOREL_SILENT_ATOMIC(COMMENT, Alt<LINE_COMMENT, BLOCK_COMMENT>);
// Runs to the next line feed without taking it, or to end of input, where ANY fails and the Star
// stops. So `// x` on a last line with no newline is still a whole comment.
NIVOREL_SILENT(LINE_COMMENT, Seq<L<"//">, Star<Seq<Not<L<"\n">>, ANY>>>);
NIVOREL_SILENT(BLOCK_COMMENT, Seq<L<"/*">, Star<Seq<Not<L<"*/">>, ANY>>, L<"*/">>);
// A letter or underscore, then letters, digits and underscores: `_x1` matches, `1x` does not.
// Keywords are not excluded, so `node` is an ident too. Where a keyword form and an ident form
// compete, as in graph_expr and call_primary, the keyword form is listed first.
NIVOREL_ATOMIC(ident, Seq<Alt<ASCII_ALPHA, L<"_">>, Star<Alt<ASCII_ALPHANUMERIC, L<"_">>>>);
// Same characters as ident but its own rule kind, used in the label positions of patterns,
// for_sugar and builder_start.
NIVOREL_ATOMIC(label, Seq<Alt<ASCII_ALPHA, L<"_">>, Star<Alt<ASCII_ALPHANUMERIC, L<"_">>>>);
// Double-quoted text whose matched text keeps both quotes. Escapes are tried before the plain
// character: in `"a\"b"` the `\"` is one escape and the string ends at the last quote, and in
// `"a\\"` the `\\` is taken so the final quote closes it. Any other character, line feeds
// included, may appear unescaped.
NIVOREL_ATOMIC(string,
               Seq<L<"\"">, Star<Alt<L<"\\\"">, L<"\\\\">, Seq<Not<L<"\"">>, ANY>>>, L<"\"">>);
// An optional minus, digits, then an optional fraction that needs digits after the dot. `-3.25`
// matches whole and `.5` fails. On `3.` only `3` is taken, because the fraction group fails and
// Opt gives back the dot. There is no exponent form.
NIVOREL_ATOMIC(number,
               Seq<Opt<L<"-">>, Plus<ASCII_DIGIT>, Opt<Seq<L<".">, Plus<ASCII_DIGIT>>>>);

// --- Programs, schemas and belief models -----------------------------------

NIVOREL_NORMAL(program, Seq<SOI, Star<Alt<COMMENT, decl>>, EOI>);
// Silent, so program's children are the declaration pairs themselves. Every alternative starts
// with a different keyword token.
NIVOREL_SILENT(decl, Alt<schema_decl, belief_model_decl, evidence_decl, rule_decl, flow_decl>);
// `schema S { ... }`: the keyword, the schema's name, then its braced body.
NIVOREL_NORMAL(schema_decl, Seq<KW_schema, ident, block_schema>);
// Node and edge declarations come in any order and number, with comments between them; `schema S
// {}` is accepted.
NIVOREL_NORMAL(block_schema, Seq<L<"{">, Star<Alt<COMMENT, node_decl, edge_decl>>, L<"}">>);
// `node Person { age: int; name: text }`: a type name followed by attribute declarations only.
NIVOREL_NORMAL(node_decl, Seq<KW_node, ident, L<"{">, Star<Alt<COMMENT, attr_decl>>, L<"}">>);
// An edge type's braces hold nothing but comments, as in `edge Knows {}`.
NIVOREL_NORMAL(edge_decl, Seq<KW_edge, ident, L<"{">, Star<COMMENT>, L<"}">>);
// `name : type` with an optional semicolon. Both sides are plain identifiers, so the type name is
// not checked here.
NIVOREL_NORMAL(attr_decl, Seq<ident, L<":">, ident, Opt<L<";">>>);
// `belief_model M on S { ... }`: the model's name, then after `on` the name of the schema it
// refers to.
NIVOREL_NORMAL(belief_model_decl, Seq<KW_belief_model, ident, KW_on, ident, belief_model_body>);
NIVOREL_NORMAL(belief_model_body,
               Seq<L<"{">, Star<Alt<COMMENT, node_belief_decl, edge_belief_decl>>, L<"}">>);
// Same shape as node_decl, but each entry gives a distribution instead of a type.
NIVOREL_NORMAL(node_belief_decl,
               Seq<KW_node, ident, L<"{">, Star<Alt<COMMENT, attr_belief_decl>>, L<"}">>);
// For example `age ~ Gaussian(mean = 0, variance = 1)`. Which parameter names are allowed is not
// decided by the grammar.
NIVOREL_NORMAL(attr_belief_decl, Seq<ident, L<"~">, posterior_type, Opt<L<";">>>);
// Within an edge type, `exist ~ ...` and `weight ~ ...` entries may repeat in any order.
NIVOREL_NORMAL(edge_belief_decl,
               Seq<KW_edge, ident, L<"{">,
                   Star<Alt<COMMENT, exist_belief_decl, edge_weight_belief_decl>>, L<"}">>);
// `exist` is a plain literal here, without the whole-word check that KW_weight gives the next
// rule.
NIVOREL_NORMAL(exist_belief_decl, Seq<L<"exist">, L<"~">, posterior_type, Opt<L<";">>>);
NIVOREL_NORMAL(edge_weight_belief_decl, Seq<KW_weight, L<"~">, posterior_type, Opt<L<";">>>);
// Each alternative begins with a different family name.
NIVOREL_NORMAL(posterior_type, Alt<gaussian_posterior, bernoulli_posterior, categorical_posterior>);
// The long name is tried before its prefix. On `GaussianPosterior(`, the literal `Gaussian` would
// otherwise match and leave `Posterior(`, and the `(` literal would fail. An ordered choice does
// not revisit an alternative that succeeded, so the whole posterior would fail. At least one
// parameter is required.
NIVOREL_NORMAL(gaussian_posterior,
               Seq<Alt<L<"GaussianPosterior">, L<"Gaussian">>, L<"(">, gaussian_param,
                   Star<Seq<L<",">, gaussian_param>>, L<")">>);
// `name = number`; any identifier is accepted as the name.
NIVOREL_NORMAL(gaussian_param, Seq<ident, L<"=">, number>);
// Same long-name-first ordering as gaussian_posterior.
NIVOREL_NORMAL(bernoulli_posterior,
               Seq<Alt<L<"BernoulliPosterior">, L<"Bernoulli">>, L<"(">, bernoulli_param,
                   Star<Seq<L<",">, bernoulli_param>>, L<")">>);
NIVOREL_NORMAL(bernoulli_param, Seq<ident, L<"=">, number>);
// Same long-name-first ordering; its parameters accept more kinds of value.
NIVOREL_NORMAL(categorical_posterior,
               Seq<Alt<L<"CategoricalPosterior">, L<"Categorical">>, L<"(">, categorical_param,
                   Star<Seq<L<",">, categorical_param>>, L<")">>);
NIVOREL_NORMAL(categorical_param, Seq<ident, L<"=">, categorical_param_value>);
// The choice is ordered. `[0.2, 0.8]` is a prior_array. `["a", "b"]` fails prior_array at its
// first number, then `uniform`, ident and number fail on `[`, and categorical_categories_array
// matches. Because `uniform` is tried before ident, that word never becomes an ident pair here.
NIVOREL_NORMAL(categorical_param_value,
               Alt<string, prior_array, L<"uniform">, ident, number, categorical_categories_array>);
// One or more comma-separated strings in brackets, with no trailing comma.
NIVOREL_NORMAL(categorical_categories_array,
               Seq<L<"[">, string, Star<Seq<L<",">, string>>, L<"]">>);
// One or more comma-separated numbers, as in `[0.5, 0.5]`; `[]` is rejected.
NIVOREL_NORMAL(prior_array, Seq<L<"[">, number, Star<Seq<L<",">, number>>, L<"]">>);

// --- Evidence --------------------------------------------------------------

NIVOREL_NORMAL(evidence_decl, Seq<KW_evidence, ident, KW_on, ident, evidence_body>);
// Statements led by observe, choose and unchoose come before the two group forms, which start with
// a plain ident. A failed alternative gives back its input, so the next one starts over at the
// same point.
NIVOREL_NORMAL(evidence_body,
               Seq<L<"{">,
                   Star<Alt<COMMENT, observe_stmt, choose_stmt, unchoose_stmt, node_group,
                            edge_group>>,
                   L<"}">>);
// `Person { alice { age: 30 }, "bob" {} }`: a node type, then zero or more comma-separated entries
// with no trailing comma. It shares the leading ident with edge_group. On `Knows(` this rule fails
// at `(`, and edge_group is tried.
NIVOREL_NORMAL(node_group,
               Seq<ident, L<"{">, Opt<Seq<node_entry, Star<Seq<L<",">, node_entry>>>>, L<"}">>);
// A node label and its braced, comma-separated attribute values; `bob {}` has none.
NIVOREL_NORMAL(node_entry, Seq<node_label, L<"{">,
                               Opt<Seq<node_attr_kv, Star<Seq<L<",">, node_attr_kv>>>>, L<"}">>);
// `age: 30` or `age: 30 (precision = 4)`; only numbers are accepted as values.
NIVOREL_NORMAL(node_attr_kv, Seq<ident, L<":">, number, Opt<precision_annot>>);
// `Knows(Person -> Person) { a -> b; c -/> d }`: the edge type, the source and target node types,
// then zero or more entries separated by `;` or `,`.
NIVOREL_NORMAL(edge_group,
               Seq<ident, L<"(">, ident, L<"->">, ident, L<")">, L<"{">,
                   Opt<Seq<edge_entry, Star<Seq<Alt<L<";">, L<",">>, edge_entry>>>>, L<"}">>);
// After the shared `-`, one spelling continues with `>` and the other with `/`, so the order of
// the alternatives does not matter.
NIVOREL_NORMAL(edge_op, Alt<L<"->">, L<"-/>">>);
// For example `alice -> "bob"`; labels may be strings, identifiers or numbers.
NIVOREL_NORMAL(edge_entry, Seq<node_label, edge_op, node_label>);
// For example `choose edge Knows(Person["a"], Person(b));`.
NIVOREL_NORMAL(choose_stmt, Seq<KW_choose, edge_observe, Opt<L<";">>>);
NIVOREL_NORMAL(unchoose_stmt, Seq<KW_unchoose, edge_observe, Opt<L<";">>>);
// The two edge forms share the prefix `observe edge T(x, y)`: the weight form needs `weight = n`
// next, the other form an evidence mode. When one fails, the choice restarts from `observe` with
// the next. `observe Person["a"].age = 3` fails both edge forms at `edge` and reaches
// observe_attr_stmt.
NIVOREL_NORMAL(observe_stmt, Alt<observe_edge_weight_stmt, observe_edge_stmt, observe_attr_stmt>);
// For example `observe edge Knows(Person["a"], Person["b"]) present;`.
NIVOREL_NORMAL(observe_edge_stmt, Seq<KW_observe, edge_observe, evidence_mode, Opt<L<";">>>);
// `observe edge T(x, y) weight = 0.7 (precision = 10);`, with the annotation and semicolon
// optional.
NIVOREL_NORMAL(observe_edge_weight_stmt,
               Seq<KW_observe, edge_observe, KW_weight, L<"=">, number, Opt<precision_annot>,
                   Opt<L<";">>>);
NIVOREL_NORMAL(observe_attr_stmt, Seq<KW_observe, attr_observe, Opt<L<";">>>);
// Either observation target alone, without the observe keyword or a mode.
NIVOREL_NORMAL(observe_target, Alt<edge_observe, attr_observe>);
// Both node references sit inside the parentheses, separated by a single comma.
NIVOREL_NORMAL(edge_observe,
               Seq<KW_edge, ident, L<"(">, node_ref, L<",">, node_ref, L<")">>);
// For example `Person["a"].age = 3.5`, optionally followed by a precision annotation.
NIVOREL_NORMAL(attr_observe,
               Seq<node_ref, L<".">, ident, L<"=">, number, Opt<precision_annot>>);
// `(precision = 4)`: any identifier as the name, then a number.
NIVOREL_NORMAL(precision_annot, Seq<L<"(">, ident, L<"=">, number, L<")">>);
// A node type followed by one label, `Person["a"]` or `Person(a)`. The bracket form is tried first
// and takes only strings.
NIVOREL_NORMAL(node_ref, Seq<ident, Alt<node_ref_bracket, node_ref_call>>);
NIVOREL_NORMAL(node_ref_bracket, Seq<L<"[">, string, L<"]">>);
NIVOREL_NORMAL(node_ref_call, Seq<L<"(">, node_label, L<")">>);
// Strings first, then identifiers, then numbers. An ident cannot start with a digit or minus, so
// `42` and `-1` fall through to number.
NIVOREL_NORMAL(node_label, Alt<string, ident, number>);
// `chosen` and `unchosen` begin with different letters, so their order does not matter. These
// words are literals without a whole-word check.
NIVOREL_NORMAL(evidence_mode,
               Alt<L<"present">, L<"absent">, L<"chosen">, L<"unchosen">, L<"forced_choice">>);
// The observe, choose and unchoose keywords are defined here beside the evidence rules; the others
// are in the keyword section at the end.
NIVOREL_KW_TOK(observe);
NIVOREL_KW_ALIAS(observe);
NIVOREL_KW_TOK(choose);
NIVOREL_KW_TOK(unchoose);
NIVOREL_KW_ALIAS(choose);
NIVOREL_KW_ALIAS(unchoose);

// --- Brace matching (not reached from program) -----------------------------

NIVOREL_NORMAL_FRAME(block, Nest<Seq<L<"{">, Star<block_inner>, L<"}">>>);
// Either a nested block or one character that is not a brace. On `{ a { b } c }`, the outer block
// takes ` a `, then a nested block `{ b }` one level deeper, then ` c ` and its closing brace. An
// unmatched `{` makes the closing literal fail at end of input.
NIVOREL_SILENT(block_inner, Alt<block, Seq<Not<Alt<L<"{">, L<"}">>>, ANY>>);

// --- Rules -----------------------------------------------------------------

NIVOREL_NORMAL(rule_decl, Seq<KW_rule, ident, KW_on, ident, L<"{">, rule_body, L<"}">>);
// Zero or more clauses in any order and number. The grammar neither requires a pattern nor limits
// the number of actions.
NIVOREL_NORMAL(rule_body, Star<Alt<COMMENT, sugar_rule, for_sugar, pattern_clause, where_clause,
                                   action_clause, mode_clause>>);
// For example `(a:Person)-[e:Knows]->(b:Person) where a.x > 1 => { ... }`: one pattern, an
// optional condition and an action block.
NIVOREL_NORMAL(sugar_rule,
               Seq<pattern_item, Opt<Seq<KW_where, expr>>, L<"=>">, action_block>);
// For example `for (n: Person) where n.x > 0 => { ... }`: one variable bound to a label, with no
// edge.
NIVOREL_NORMAL(for_sugar, Seq<KW_for, L<"(">, ident, L<":">, label, L<")">,
                              Opt<Seq<KW_where, expr>>, L<"=>">, action_block>);
// `pattern` followed by one or more comma-separated pattern items.
NIVOREL_NORMAL(pattern_clause, Seq<KW_pattern, pattern_list>);
NIVOREL_NORMAL(pattern_list, Seq<pattern_item, Star<Seq<L<",">, pattern_item>>>);
// Exactly one edge between two nodes, `(a:L)-[e:T]->(b:L)`. The node parts take a label, the edge
// part a plain ident as its type.
NIVOREL_NORMAL(pattern_item,
               Seq<L<"(">, ident, L<":">, label, L<")">, L<"-">, L<"[">, ident, L<":">, ident,
                   L<"]">, L<"->">, L<"(">, ident, L<":">, label, L<")">>);
// `where expr`, optionally followed by `=> { ... }`. If the expression ends in a name and a
// sugar_rule pattern follows, postfix tries a call suffix on the pattern's `(`. It reads `(a` as
// an argument, fails at the `:`, and gives the suffix up, leaving the pattern to sugar_rule.
NIVOREL_NORMAL(where_clause, Seq<KW_where, expr, Opt<Seq<L<"=>">, action_block>>>);
NIVOREL_NORMAL(action_clause, Seq<KW_action, action_block>);
// A braced list of action statements and comments; `{}` is accepted.
NIVOREL_NORMAL(action_block, Seq<L<"{">, Star<Alt<COMMENT, action_stmt>>, L<"}">>);
// let and non_bayesian_nudge start with keyword tokens, soft_update_stmt with `name.field`. A
// keyword such as `delete` that is not followed by `.` fails soft_update_stmt, so the choice goes
// on to delete_stmt and suppress_stmt.
NIVOREL_NORMAL(action_stmt,
               Alt<let_stmt, nbnudge_stmt, soft_update_stmt, delete_stmt, suppress_stmt>);
// `let x = expr;`, with the semicolon optional.
NIVOREL_NORMAL(let_stmt, Seq<KW_let, ident, L<"=">, expr, Opt<L<";">>>);
// `n.x`: exactly one field on a variable.
NIVOREL_NORMAL(node_attr, Seq<ident, L<".">, ident>);
// `non_bayesian_nudge n.x to expr variance = increase(factor = 2);`, with the variance clause and
// semicolon optional.
NIVOREL_NORMAL(nbnudge_stmt, Seq<KW_non_bayesian_nudge, node_attr, KW_to, expr,
                                 Opt<variance_clause>, Opt<L<";">>>);
// `preserve`, or `increase` or `decrease`, each with an optional `(factor = n)`.
NIVOREL_NORMAL(variance_clause,
               Seq<KW_variance, L<"=">, Alt<KW_preserve, increase_clause, decrease_clause>>);
NIVOREL_NORMAL(increase_clause,
               Seq<KW_increase, Opt<Seq<L<"(">, L<"factor">, L<"=">, number, L<")">>>>);
NIVOREL_NORMAL(decrease_clause,
               Seq<KW_decrease, Opt<Seq<L<"(">, L<"factor">, L<"=">, number, L<")">>>>);
// `n.x ~= expr`, followed by any mix of argument groups such as `(precision = 2, count = 5)` and
// bare arguments such as `precision = 2`.
NIVOREL_NORMAL(soft_update_stmt,
               Seq<node_attr, L<"~=">, expr, Star<Alt<soft_args, soft_arg>>, Opt<L<";">>>);
NIVOREL_NORMAL(soft_args, Seq<L<"(">, soft_arg, Star<Seq<L<",">, soft_arg>>, L<")">>);
// Only the names `precision` and `count`, each taking a number. They are literals without a
// whole-word check.
NIVOREL_NORMAL(soft_arg,
               Alt<Seq<L<"precision">, L<"=">, number>, Seq<L<"count">, L<"=">, number>>);
// `delete e;`, `delete e(confidence = low)` or `delete e confidence = low`; the parenthesised form
// is tried first.
NIVOREL_NORMAL(delete_stmt,
               Seq<KW_delete, ident, Opt<Alt<delete_args, delete_arg>>, Opt<L<";">>>);
NIVOREL_NORMAL(delete_args, Seq<L<"(">, delete_arg, L<")">>);
NIVOREL_NORMAL(delete_arg, Seq<L<"confidence">, L<"=">, ident>);
NIVOREL_NORMAL(suppress_stmt,
               Seq<KW_suppress, ident, Opt<Alt<suppress_args, suppress_arg>>, Opt<L<";">>>);
NIVOREL_NORMAL(suppress_args, Seq<L<"(">, suppress_arg, L<")">>);
// Only `weight = n`, used bare or in parentheses by suppress_stmt.
NIVOREL_NORMAL(suppress_arg, Seq<L<"weight">, L<"=">, number>);
// `mode: name`, with the mode given as a plain identifier.
NIVOREL_NORMAL(mode_clause, Seq<KW_mode, L<":">, ident>);

// --- Flows -----------------------------------------------------------------

NIVOREL_NORMAL(flow_decl, Seq<KW_flow, ident, KW_on, ident, L<"{">, flow_body, L<"}">>);
// Zero or more flow statements and comments in any order.
NIVOREL_NORMAL(flow_body, Star<Alt<COMMENT, graph_stmt, metric_stmt, export_stmt,
                                   metric_export_stmt, metric_import_stmt>>);
// `graph g = ...`: a name and one graph expression.
NIVOREL_NORMAL(graph_stmt, Seq<KW_graph, ident, L<"=">, graph_expr>);
// The three keyword forms come before pipeline_expr, which starts with a plain ident. Because
// keyword tokens need a word boundary, `from_evidence_x |> snapshot "s"` fails
// kw_from_evidence_tok at `_` and is read as a pipeline starting from `from_evidence_x`.
NIVOREL_NORMAL(graph_expr,
               Alt<from_evidence_expr, from_graph_expr, select_model_expr, pipeline_expr>);
// `from_evidence E`: the name of an evidence block.
NIVOREL_NORMAL(from_evidence_expr, Seq<KW_from_evidence, ident>);
// `from_graph "path"`: the source is a string.
NIVOREL_NORMAL(from_graph_expr, Seq<KW_from_graph, string>);
// `select_model { g1, g2 } by edge_aic`, with at least one candidate; `by` is a literal.
NIVOREL_NORMAL(select_model_expr, Seq<KW_select_model, L<"{">, ident, Star<Seq<L<",">, ident>>,
                                      L<"}">, L<"by">, model_selection_criterion>);
NIVOREL_NORMAL(model_selection_criterion, Alt<KW_edge_aic, KW_edge_bic>);
// A start name and one or more `|> transform` steps. Its children are the ident, then a pipe_op
// pair and a transform pair per step, and build_pipeline_expr relies on this order.
NIVOREL_NORMAL(pipeline_expr, Seq<ident, Plus<Seq<pipe_op, transform>>>);
// A normal rule, so each `|>` leaves a pipe_op pair between the transform pairs.
NIVOREL_NORMAL(pipe_op, L<"|>">);
// Silent, so each step's *_tr pair sits directly under pipeline_expr.
NIVOREL_SILENT(transform,
               Alt<apply_rule_tr, apply_ruleset_tr, snapshot_tr, infer_beliefs_tr, prune_edges_tr>);
NIVOREL_NORMAL(apply_rule_tr, Seq<KW_apply_rule, ident>);
// `apply_ruleset { r1, r2 }`, with at least one rule name.
NIVOREL_NORMAL(apply_ruleset_tr,
               Seq<KW_apply_ruleset, L<"{">, ident, Star<Seq<L<",">, ident>>, L<"}">>);
NIVOREL_NORMAL(snapshot_tr, Seq<KW_snapshot, string>);
// Holds nothing but its keyword.
NIVOREL_NORMAL(infer_beliefs_tr, KW_infer_beliefs);
// `prune_edges T where expr`: an edge type name, then the condition.
NIVOREL_NORMAL(prune_edges_tr, Seq<KW_prune_edges, ident, KW_where, expr>);
// `metric m on g = ...`, where `on g` is optional. A builder pipeline is tried before a general
// expression.
NIVOREL_NORMAL(metric_stmt, Seq<KW_metric, ident, Opt<Seq<KW_on, ident>>, L<"=">,
                                Alt<metric_builder_expr, expr>>);

// --- Metric-builder pipelines ----------------------------------------------

NIVOREL_NORMAL_FRAME(metric_builder_expr, Seq<builder_start, Plus<Seq<pipe_op, builder_step>>>);
// `nodes(Person)`: the start of every builder pipeline.
NIVOREL_NORMAL(builder_start, Seq<KW_nodes, L<"(">, label, L<")">>);
// Each step starts with a different keyword token, so at most one alternative can match a step.
NIVOREL_NORMAL_FLAT(builder_step, Alt<builder_where, builder_sum, builder_count, builder_avg,
                                 builder_fold, builder_order>);
// For example `|> where n.x > 0`; its expression opens a new nesting level.
NIVOREL_NORMAL_FLAT(builder_where, Seq<KW_where, expr>);
// `sum(by = expr)`, where `by` is a literal followed by `=`.
NIVOREL_NORMAL_FLAT(builder_sum, Seq<KW_sum, L<"(">, L<"by">, L<"=">, expr, L<")">>);
// `count()` takes no arguments and contains no expression. It is the only step not declared with
// NIVOREL_NORMAL_FLAT.
NIVOREL_NORMAL(builder_count, Seq<KW_count, L<"(">, L<")">>);
NIVOREL_NORMAL_FLAT(builder_avg, Seq<KW_avg, L<"(">, L<"by">, L<"=">, expr, L<")">>);
// `order_by(expr)` takes its expression positionally, unlike sum and avg.
NIVOREL_NORMAL_FLAT(builder_order, Seq<KW_order_by, L<"(">, expr, L<")">>);
NIVOREL_NORMAL_FLAT(builder_fold, Seq<KW_fold, L<"(">, fold_args, L<")">>);
// One or more comma-separated fold arguments. Which names appear, and how often, is not restricted
// here.
NIVOREL_NORMAL_FLAT(fold_args, Seq<fold_arg, Star<Seq<L<",">, fold_arg>>>);
// `init = expr`, `step = expr` or `order_by = expr`, where `order_by` is a literal rather than the
// keyword token. An argument's expression may contain another builder pipeline, so fold steps can
// nest inside fold steps.
NIVOREL_NORMAL_FLAT(fold_arg, Alt<Seq<L<"init">, L<"=">, expr>, Seq<L<"step">, L<"=">, expr>,
                             Seq<L<"order_by">, L<"=">, expr>>);
// `export g as "file"`; the target is a string.
NIVOREL_NORMAL(export_stmt, Seq<KW_export, ident, KW_as, string>);
NIVOREL_NORMAL(metric_export_stmt, Seq<KW_export_metric, ident, KW_as, string>);
// `import_metric m as name`: unlike the two export forms, the target is an ident, not a string.
NIVOREL_NORMAL(metric_import_stmt, Seq<KW_import_metric, ident, KW_as, ident>);

// --- Expressions -----------------------------------------------------------

NIVOREL_NORMAL_FRAME(expr, Nest<or_expr>);
// Lowest precedence. Each level is a flat list: `a or b or c` gives one or_expr with three
// and_expr operands and two op_or pairs, not a nested tree.
NIVOREL_NORMAL_FLAT(or_expr, Seq<and_expr, Star<Seq<op_or, and_expr>>>);
// A normal rule around the silent alias, so the tree shows an op_or pair with a kw_or_tok pair
// inside.
NIVOREL_NORMAL(op_or, KW_or);
// Binds tighter than or: `a or b and c` groups as `a or (b and c)`.
NIVOREL_NORMAL_FLAT(and_expr, Seq<cmp_expr, Star<Seq<op_and, cmp_expr>>>);
NIVOREL_NORMAL(op_and, KW_and);
// At most one comparison: on `a < b < c` this rule takes `a < b` and stops, leaving `< c` to
// whatever follows.
NIVOREL_NORMAL_FLAT(cmp_expr, Seq<add_expr, Opt<Seq<op_cmp, add_expr>>>);
// Two-character operators come before their one-character prefixes. On `a <= b`, trying `<` first
// would take only `<`, the following add_expr would fail at `=`, and the Opt would drop the
// comparison, leaving `<= b` unparsed.
NIVOREL_NORMAL(op_cmp, Alt<L<"==">, L<"!=">, L<"<=">, L<">=">, L<"<">, L<">">>);
NIVOREL_NORMAL_FLAT(add_expr, Seq<mul_expr, Star<Seq<op_add, mul_expr>>>);
// In `a - 1` the minus is taken here as a binary operator, because the operand before it has
// already ended.
NIVOREL_NORMAL(op_add, Alt<L<"+">, L<"-">>);
NIVOREL_NORMAL_FLAT(mul_expr, Seq<unary_expr, Star<Seq<op_mul, unary_expr>>>);
NIVOREL_NORMAL(op_mul, Alt<L<"*">, L<"/">>);
// A prefix operator applies to another unary_expr, and each application opens a nesting level, so
// `not not x` uses two. The operator form is tried first, so `-1` as an operand becomes op_unary
// `-` applied to the number `1`, not the number `-1`.
NIVOREL_NORMAL_FRAME(unary_expr, Alt<Seq<op_unary, Nest<unary_expr>>, postfix>);
NIVOREL_NORMAL(op_unary, Alt<L<"-">, KW_not>);
// Forms with a fixed start come before ident. On `E[n.x]` e_bracket matches, while on `Ex` it
// fails at `[` and the choice falls through to ident `Ex`. Through the keyword token, `nodes(...)`
// starts a builder pipeline but `nodes2` is left to ident.
NIVOREL_SILENT(call_primary, Alt<e_bracket, paren_expr, exists_expr, not_exists_expr,
                                 metric_builder_expr, ident>);
// Literals take only field accesses. Every other primary may be followed by any mix of field
// accesses and calls, as in `f(x).y(z)`. boolean is tried before call_primary, whose ident would
// otherwise take `true`. `trueish` fails kw_true_tok at `i` and becomes an ident.
NIVOREL_NORMAL_FLAT(postfix, Alt<Seq<Alt<number, boolean>, Star<field_access>>,
                            Seq<call_primary, Star<Alt<field_access, call_suffix>>>>);
// `.name`: a field access takes one identifier.
NIVOREL_NORMAL(field_access, Seq<L<".">, ident>);
// Each argument is an expression. `f()` is accepted; trailing commas are not.
NIVOREL_NORMAL_FRAME(call_suffix, Seq<L<"(">, Opt<Seq<arg, Star<Seq<L<",">, arg>>>>, L<")">>);
// named_arg comes first. On `k = 1`, an expr would take `k` and stop at `=`, since no operator is
// a single `=`, and the call would then fail where it expects `,` or `)`.
NIVOREL_SILENT(arg, Alt<named_arg, expr>);
NIVOREL_NORMAL_FLAT(named_arg, Seq<ident, L<"=">, expr>);
// Numbers, booleans and call primaries, without postfix suffixes.
NIVOREL_NORMAL(primary, Alt<number, boolean, call_primary>);
// The parentheses open no level themselves; the inner expr does.
NIVOREL_NORMAL_FLAT(paren_expr, Seq<L<"(">, expr, L<")">>);
// `E[n.x]`: a plain literal `E`, then a variable and a field in brackets.
NIVOREL_NORMAL(e_bracket, Seq<L<"E">, L<"[">, ident, L<".">, ident, L<"]">>);
// `exists (a:L)-[e:T]->(b:L) where cond`: one pattern item and an optional condition.
NIVOREL_NORMAL_FRAME(exists_expr, Seq<KW_exists, pattern_item, Opt<Seq<KW_where, expr>>>);
// `not exists`, followed by the same shape as exists_expr.
NIVOREL_NORMAL_FRAME(not_exists_expr,
               Seq<KW_not, KW_exists, pattern_item, Opt<Seq<KW_where, expr>>>);
// Silent, like the aliases it chooses between, so the tree holds a kw_true_tok or kw_false_tok
// pair in its place.
NIVOREL_SILENT(boolean, Alt<KW_true, KW_false>);

// --- Keyword tokens and their aliases --------------------------------------

NIVOREL_KW_TOK(schema);
// The whole-word check matters where keywords share a prefix: on `nodes` this token fails at `s`,
// leaving kw_nodes_tok to match.
NIVOREL_KW_TOK(node);
// On `edge_aic` this token fails at `_`, which is a word character, so `edge` never takes the
// first part of `edge_aic` or `edge_bic`.
NIVOREL_KW_TOK(edge);
NIVOREL_KW_TOK(belief_model);
NIVOREL_KW_TOK(on);
NIVOREL_KW_TOK(evidence);
NIVOREL_KW_TOK(rule);
NIVOREL_KW_TOK(for);
NIVOREL_KW_TOK(pattern);
NIVOREL_KW_TOK(where);
NIVOREL_KW_TOK(action);
NIVOREL_KW_TOK(mode);
NIVOREL_KW_TOK(flow);
NIVOREL_KW_TOK(graph);
// from_evidence and from_graph share the prefix `from_`, and each token checks its full word.
NIVOREL_KW_TOK(from_evidence);
NIVOREL_KW_TOK(from_graph);
NIVOREL_KW_TOK(select_model);
NIVOREL_KW_TOK(edge_aic);
NIVOREL_KW_TOK(edge_bic);
NIVOREL_KW_TOK(apply_rule);
NIVOREL_KW_TOK(apply_ruleset);
NIVOREL_KW_TOK(snapshot);
NIVOREL_KW_TOK(infer_beliefs);
NIVOREL_KW_TOK(prune_edges);
NIVOREL_KW_TOK(metric);
NIVOREL_KW_TOK(nodes);
NIVOREL_KW_TOK(sum);
NIVOREL_KW_TOK(count);
NIVOREL_KW_TOK(avg);
// builder_order uses this keyword token, while fold_arg spells `order_by` as a plain literal.
NIVOREL_KW_TOK(order_by);
NIVOREL_KW_TOK(fold);
NIVOREL_KW_TOK(export);
NIVOREL_KW_TOK(as);
NIVOREL_KW_TOK(export_metric);
NIVOREL_KW_TOK(import_metric);
NIVOREL_KW_ALIAS(schema);
NIVOREL_KW_ALIAS(node);
NIVOREL_KW_ALIAS(edge);
NIVOREL_KW_ALIAS(belief_model);
NIVOREL_KW_ALIAS(on);
NIVOREL_KW_ALIAS(evidence);
NIVOREL_KW_ALIAS(rule);
NIVOREL_KW_ALIAS(for);
NIVOREL_KW_ALIAS(pattern);
NIVOREL_KW_ALIAS(where);
NIVOREL_KW_ALIAS(action);
// Used after the nudge target; on `tomorrow` it fails, since `m` is a word character.
NIVOREL_KW_TOK(to);
NIVOREL_KW_TOK(non_bayesian_nudge);
NIVOREL_KW_TOK(delete);
NIVOREL_KW_TOK(suppress);
NIVOREL_KW_TOK(variance);
NIVOREL_KW_TOK(preserve);
NIVOREL_KW_TOK(increase);
NIVOREL_KW_TOK(decrease);
NIVOREL_KW_TOK(weight);
NIVOREL_KW_ALIAS(mode);
NIVOREL_KW_ALIAS(flow);
NIVOREL_KW_ALIAS(graph);
NIVOREL_KW_ALIAS(from_evidence);
NIVOREL_KW_ALIAS(from_graph);
NIVOREL_KW_ALIAS(select_model);
NIVOREL_KW_ALIAS(edge_aic);
NIVOREL_KW_ALIAS(edge_bic);
NIVOREL_KW_ALIAS(apply_rule);
NIVOREL_KW_ALIAS(apply_ruleset);
NIVOREL_KW_ALIAS(snapshot);
NIVOREL_KW_ALIAS(infer_beliefs);
NIVOREL_KW_ALIAS(prune_edges);
NIVOREL_KW_ALIAS(metric);
NIVOREL_KW_ALIAS(nodes);
NIVOREL_KW_ALIAS(sum);
NIVOREL_KW_ALIAS(count);
NIVOREL_KW_ALIAS(avg);
NIVOREL_KW_ALIAS(order_by);
NIVOREL_KW_ALIAS(fold);
NIVOREL_KW_ALIAS(export);
NIVOREL_KW_ALIAS(as);
NIVOREL_KW_ALIAS(export_metric);
NIVOREL_KW_ALIAS(import_metric);
NIVOREL_KW_TOK(let);
NIVOREL_KW_TOK(exists);
// and, or and not are word keywords only: op_and, op_or and op_unary have no symbolic forms for
// them.
NIVOREL_KW_TOK(and);
NIVOREL_KW_TOK(or);
// Besides op_unary, this token also starts not_exists_expr.
NIVOREL_KW_TOK(not);
NIVOREL_KW_TOK(true);
NIVOREL_KW_TOK(false);
NIVOREL_KW_ALIAS(and);
NIVOREL_KW_ALIAS(or);
NIVOREL_KW_ALIAS(not);
NIVOREL_KW_ALIAS(true);
NIVOREL_KW_ALIAS(false);
NIVOREL_KW_ALIAS(let);
NIVOREL_KW_ALIAS(exists);
NIVOREL_KW_ALIAS(to);
NIVOREL_KW_ALIAS(non_bayesian_nudge);
NIVOREL_KW_ALIAS(delete);
NIVOREL_KW_ALIAS(suppress);
NIVOREL_KW_ALIAS(variance);
NIVOREL_KW_ALIAS(preserve);
NIVOREL_KW_ALIAS(increase);
NIVOREL_KW_ALIAS(decrease);
NIVOREL_KW_ALIAS(weight);

}  // namespace nivorel::parser::grammar
