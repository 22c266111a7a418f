/*
 * Holds the constexpr table of built-in rows. Each parameter list is a namespace-scope constexpr
 * array built with small helpers and macros, and exactly/at_least/parts assemble these lists into
 * Builtin rows that engine() may then decorate. Each row's params is a span over one of these
 * arrays, so it stays valid for the life of the program. A name or id can have several rows, one
 * per set of contexts. lookup scans linearly and returns the first row matching both context and
 * name, while row_of returns the first row with the id. A consteval check turns any id with no row
 * into a compile error.
 */
#include "frontend/builtins/builtin_table.hpp"

#include <array>

namespace nivorel::builtins {
namespace {

// Each set has one context bit, except kMetric, which joins both metric levels so that
// aggregations are accepted at the flow level and nested in per-node parts. For example,
// bit(Context::Prune) is 1 << 1 = 2, and kMetric is 4 | 8 = 12.
constexpr ContextSet kRule = bit(Context::Rule);
constexpr ContextSet kPrune = bit(Context::Prune);
constexpr ContextSet kNode = bit(Context::MetricNode);
constexpr ContextSet kMetric = bit(Context::MetricFlow) | bit(Context::MetricNode);

// Each message has one placeholder, filled with the unexpected argument name. Listed rows hold
// these messages through their unknown_named pointer.
inline constexpr util::Message<1> kProbCorrUnknownNamed{
    "prob_correlated(): unknown named argument '{}'; expected rho"};
inline constexpr util::Message<1> kCredibleUnknownNamed{
    "credible(): unknown named argument '{}'; expected p or rho"};

// A NodeField parameter at `position` with its two failure messages.
constexpr Param node_field(int position, std::string_view not_field, std::string_view not_node) {
  // The empty name makes the parameter positional only. not_form covers an argument that is not a
  // field access, and not_bound covers a field access on something other than the node variable.
  return Param{.name = {}, .position = position, .shape = Shape::NodeField, .not_form = not_field,
               .not_bound = not_node};
}
// Only not_form is set, so the other messages stay empty and the parameter stays required by
// default.
constexpr Param positional(int position, Shape shape, std::string_view message) {
  return Param{.name = {}, .position = position, .shape = shape, .not_form = message};
}
// A position of -1 makes the parameter reachable by name only. It is optional, and it is an
// evaluated Expression unless a shape is given.
constexpr Param optional_named(std::string_view name, Shape shape = Shape::Expression) {
  return Param{.name = name, .position = -1, .shape = shape, .required = false};
}

// ---- Rule functions ---------------------------------------------------------
// The node field of a moment function: "{display}: must be ...".
#define NIVOREL_RULE_MOMENT_PARAMS(var, display)                                \
  constexpr std::array var{node_field(0, display ": must be a field access expression", \
                                      display ": must be NodeVar.attr")}
// Adjacent string literals concatenate, so this yields a one-element array whose messages read
// "E[]: must be a field access expression" and "E[]: must be NodeVar.attr".
NIVOREL_RULE_MOMENT_PARAMS(kRuleE, "E[]");
NIVOREL_RULE_MOMENT_PARAMS(kRuleVariance, "variance()");
NIVOREL_RULE_MOMENT_PARAMS(kRuleStddev, "stddev()");
NIVOREL_RULE_MOMENT_PARAMS(kRuleEffectiveN, "effective_n()");
#undef NIVOREL_RULE_MOMENT_PARAMS

// The second parameter must be a number literal. With fn "quantile", its message reads
// "quantile(): p must be numeric", while the field messages read "quantile: must be ...".
#define NIVOREL_RULE_P_PARAMS(var, fn)                                                  \
  constexpr std::array var{node_field(0, fn ": must be a field access expression",      \
                                      fn ": must be NodeVar.attr"),                      \
                           positional(1, Shape::NumberLiteral, fn "(): p must be numeric")}
NIVOREL_RULE_P_PARAMS(kRuleQuantile, "quantile");
NIVOREL_RULE_P_PARAMS(kRuleCiLo, "ci_lo");
NIVOREL_RULE_P_PARAMS(kRuleCiHi, "ci_hi");
#undef NIVOREL_RULE_P_PARAMS

// Both positional parameters are node fields with the same pair of messages.
#define NIVOREL_RULE_PAIR_PARAMS(var, fn)                                               \
  constexpr std::array var{                                                             \
      node_field(0, fn ": must be a field access expression", fn ": must be NodeVar.attr"), \
      node_field(1, fn ": must be a field access expression", fn ": must be NodeVar.attr")}
NIVOREL_RULE_PAIR_PARAMS(kRuleCov, "cov");
NIVOREL_RULE_PAIR_PARAMS(kRuleCorr, "corr");
#undef NIVOREL_RULE_PAIR_PARAMS

// not_form and not_bound hold the same text, so a non-edge variable and any other non-comparison
// form report identically. Only bad_operator differs.
constexpr std::array kRuleProb{Param{
    .name = {}, .position = 0, .shape = Shape::EdgeOrComparison,
    .not_form = "prob(): argument must be an edge variable",
    .not_bound = "prob(): argument must be an edge variable",
    .bad_operator = "prob(): only supports comparisons like prob(A > B)"}};
// With the Comparison shape there is no not_bound message. rho is an optional named Expression,
// and with NamedArgs::Listed any other name reports kProbCorrUnknownNamed.
constexpr std::array kRuleProbCorrelated{
    Param{.name = {}, .position = 0, .shape = Shape::Comparison,
          .not_form = "prob_correlated(): argument must be a comparison expression",
          .bad_operator = "prob_correlated(): only supports comparisons like prob_correlated(A > B)"},
    optional_named("rho")};
// The event may be an edge variable or a comparison. p and rho are both optional named
// expressions.
constexpr std::array kRuleCredible{
    Param{.name = {}, .position = 0, .shape = Shape::EdgeOrComparison,
          .not_form = "credible(): argument must be an edge variable or comparison expression",
          .not_bound = "credible(): argument must be an edge variable or comparison expression",
          .bad_operator = "credible(): only supports comparisons like credible(A > B)"},
    optional_named("p"), optional_named("rho")};
constexpr std::array kRuleWeight{
    positional(0, Shape::EdgeVar, "weight(): argument must be an edge variable")};
// The only named parameter is min_prob. The row is AtLeast with Examined named arguments and
// examine_extra set, so extra positional and named values are still checked as expressions.
constexpr std::array kRuleDegree{
    positional(0, Shape::NodeVar, "degree(): first argument must be a node variable"),
    optional_named("min_prob")};
// The edge type is an Identifier, read as written for its text rather than evaluated.
constexpr std::array kRuleWinner{
    positional(0, Shape::NodeVar, "winner(): first argument must be a node variable"),
    positional(1, Shape::Identifier, "winner(): edge_type must be an identifier"),
    optional_named("epsilon")};
constexpr std::array kRuleEntropy{
    positional(0, Shape::NodeVar, "entropy(): first argument must be a node variable"),
    positional(1, Shape::Identifier, "entropy(): edge_type must be an identifier")};

// ---- Per-node metric functions ---------------------------------------------
constexpr std::string_view kMetricNotField = "metric node function requires a field expression";
// These two messages are shared by every per-node field function, so they do not name the
// function.
constexpr std::string_view kMetricNotNode =
    "metric node function requires node.attr with 'node' variable";
// This one array serves all four per-node moment rows (E, variance, stddev and effective_n).
constexpr std::array kNodeMoment{node_field(0, kMetricNotField, kMetricNotNode)};
#define NIVOREL_NODE_P_PARAMS(var, fn)                    \
  constexpr std::array var{node_field(0, kMetricNotField, kMetricNotNode), \
                           positional(1, Shape::NumberLiteral, fn "(): p must be numeric")}
NIVOREL_NODE_P_PARAMS(kNodeQuantile, "quantile");
NIVOREL_NODE_P_PARAMS(kNodeCiLo, "ci_lo");
NIVOREL_NODE_P_PARAMS(kNodeCiHi, "ci_hi");
#undef NIVOREL_NODE_P_PARAMS
// This matches kRuleDegree in shape, but its message names the variable `node` used in metrics.
constexpr std::array kNodeDegree{
    positional(0, Shape::NodeVar, "degree(): first argument must be 'node'"),
    optional_named("min_prob")};
constexpr std::array kNodeEntropy{
    positional(0, Shape::NodeVar, "entropy(): first argument must be 'node' in metric expressions"),
    positional(1, Shape::Identifier, "entropy(): edge_type must be an identifier")};

// ---- Prune functions ---------------------------------------------------------
constexpr std::array kPruneProb{
    positional(0, Shape::EdgeVar, "prob(): argument must be 'edge' in prune_edges predicate")};
// In prune predicates both functions take only the `edge` variable.
constexpr std::array kPruneWeight{
    positional(0, Shape::EdgeVar, "weight(): argument must be 'edge' in prune_edges predicate")};

// ---- Aggregations ------------------------------------------------------------
// Parts are found by name first, then by position among the positional
// arguments. The engine reads `where` and `order_by` by name only.
constexpr Param label_part(std::string_view missing) {
  // label is required by default and found by name or at position 0. missing is reported when
  // neither form gives it.
  return Param{.name = "label", .position = 0, .shape = Shape::Identifier, .missing = missing};
}
// Parts are Expressions evaluated per node unless another level is given. engine_reads_position
// false marks parts that the engine reads by name only (where and order_by).
constexpr Param node_part(std::string_view name, int position, bool required,
                          bool engine_reads_position, std::string_view missing = {},
                          Level level = Level::Node) {
  return Param{.name = name, .position = position, .shape = Shape::Expression, .level = level,
               .required = required, .engine_reads_position = engine_reads_position,
               .missing = missing};
}
// count_nodes(label, where): where is optional and is read by the engine only when given by name.
constexpr std::array kCountNodes{label_part("count_nodes: missing 'label' argument"),
                                 node_part("where", 1, false, false)};
// contrib is required, and the engine reads it at position 2 as well as by name.
constexpr std::array kSumNodes{label_part("sum_nodes: missing 'label' argument"),
                               node_part("where", 1, false, false),
                               node_part("contrib", 2, true, true,
                                         "sum_nodes: missing 'contrib' argument")};
// edge_type is a required Identifier at position 1. min_prob is named only and must be a number
// literal, not an evaluated expression.
constexpr std::array kAvgDegree{
    label_part("avg_degree: missing 'label' argument"),
    Param{.name = "edge_type", .position = 1, .shape = Shape::Identifier,
          .missing = "avg_degree: missing 'edge_type' argument"},
    Param{.name = "min_prob", .position = -1, .shape = Shape::NumberLiteral, .required = false,
          .not_form = "avg_degree: 'min_prob' must be numeric"}};
// The positions run 0 to 4: label, where, order_by, init, step. init is evaluated once at the flow
// level, and step is evaluated per node with the accumulator `value` in scope.
constexpr std::array kFoldNodes{
    label_part("fold_nodes: missing 'label' argument"),
    node_part("where", 1, false, false),
    node_part("order_by", 2, false, false),
    node_part("init", 3, true, true, "fold_nodes: missing 'init' argument", Level::Flow),
    node_part("step", 4, true, true, "fold_nodes: missing 'step' argument", Level::NodeWithValue)};

// The positional initializer must follow Builtin's field order (id, name, contexts, arity, count,
// named, examine_extra, count_message, unknown_named, params). examine_extra is false, and
// refuses_named_first and display keep their defaults.
constexpr Builtin exactly(BuiltinId id, std::string_view name, ContextSet contexts, std::uint8_t n,
                          NamedArgs named, std::string_view count_message,
                          std::span<const Param> params,
                          const util::Message<1>* unknown_named = nullptr) {
  return Builtin{id, name, contexts, Arity::Exactly, n, named, false, count_message, unknown_named,
                 params};
}
// AtLeast rows never carry an unknown_named message, and the caller chooses examine_extra.
constexpr Builtin at_least(BuiltinId id, std::string_view name, ContextSet contexts,
                           std::uint8_t n, NamedArgs named, bool examine_extra,
                           std::string_view count_message, std::span<const Param> params) {
  return Builtin{id, name, contexts, Arity::AtLeast, n, named, examine_extra, count_message,
                 nullptr, params};
}
// Every aggregation row is allowed in both metric contexts. It has count 0 and Listed named
// arguments, with no count message, because parts are matched by name and position instead.
constexpr Builtin parts(BuiltinId id, std::string_view name, std::span<const Param> params) {
  return Builtin{id, name, kMetric, Arity::Parts, 0, NamedArgs::Listed, false, {}, nullptr, params};
}

// A row with the engine's facets: the named-first refusal and the name
// shown in its messages.
constexpr Builtin engine(Builtin b, bool refuses_named_first, std::string_view display = {}) {
  // The row is taken by value and modified in place, so engine() stays usable in constant
  // expressions and returns the decorated copy.
  b.refuses_named_first = refuses_named_first;
  b.display = display;
  return b;
}

using enum BuiltinId;
using enum NamedArgs;

// Row order matters. lookup takes the first row matching context and name, and row_of takes the
// first row with an id, so for E, row_of yields the Rule row above the MetricNode one. Rows not
// wrapped in engine() keep refuses_named_first false and an empty display.
constexpr std::array kTable{
    // Rules.
    engine(exactly(E, "E", kRule, 1, Refused, "E[]: expected single positional argument", kRuleE), true, "E[]"),
    engine(exactly(Variance, "variance", kRule, 1, Refused,
            "variance(): expected single positional argument", kRuleVariance), true, "variance()"),
    engine(exactly(Stddev, "stddev", kRule, 1, Refused, "stddev(): expected single positional argument",
            kRuleStddev), true, "stddev()"),
    engine(exactly(EffectiveN, "effective_n", kRule, 1, Refused,
            "effective_n(): expected single positional argument", kRuleEffectiveN), true, "effective_n()"),
    exactly(Quantile, "quantile", kRule, 2, Refused, "quantile(): expected field and numeric p",
            kRuleQuantile),
    engine(exactly(CiLo, "ci_lo", kRule, 2, Refused, "ci_lo(): expected field and numeric p", kRuleCiLo), true),
    engine(exactly(CiHi, "ci_hi", kRule, 2, Refused, "ci_hi(): expected field and numeric p", kRuleCiHi), true),
    engine(exactly(Cov, "cov", kRule, 2, Refused, "cov(): expected two positional NodeVar.attr arguments",
            kRuleCov), true),
    engine(exactly(Corr, "corr", kRule, 2, Refused,
            "corr(): expected two positional NodeVar.attr arguments", kRuleCorr), true),
    engine(exactly(Prob, "prob", kRule, 1, Refused, "prob(): expected single positional argument",
            kRuleProb), true),
    exactly(ProbCorrelated, "prob_correlated", kRule, 1, Listed,
            "prob_correlated(): expected single positional comparison argument",
            kRuleProbCorrelated, &kProbCorrUnknownNamed),
    exactly(Credible, "credible", kRule, 1, Listed,
            "credible(): expected single positional event argument", kRuleCredible,
            &kCredibleUnknownNamed),
    engine(exactly(Weight, "weight", kRule, 1, Refused,
            "weight(): expected single positional edge variable argument", kRuleWeight), true),
    at_least(Degree, "degree", kRule, 1, Examined, true, "degree(): missing node argument",
             kRuleDegree),
    at_least(Winner, "winner", kRule, 2, Examined, true,
             "winner(): requires node and edge_type arguments", kRuleWinner),
    at_least(Entropy, "entropy", kRule, 2, Examined, true,
             "entropy(): requires node and edge_type arguments", kRuleEntropy),
    // Per-node metric functions.
    engine(exactly(E, "E", kNode, 1, Refused, "E[] expects one positional argument", kNodeMoment), false, "E[]"),
    engine(exactly(Variance, "variance", kNode, 1, Refused, "variance[] expects one positional argument",
            kNodeMoment), false, "variance()"),
    engine(exactly(Stddev, "stddev", kNode, 1, Refused, "stddev[] expects one positional argument",
            kNodeMoment), false, "stddev()"),
    exactly(EffectiveN, "effective_n", kNode, 1, Refused,
            "effective_n[] expects one positional argument", kNodeMoment),
    exactly(Quantile, "quantile", kNode, 2, Ignored, "quantile(): requires node.attr and numeric p",
            kNodeQuantile),
    exactly(CiLo, "ci_lo", kNode, 2, Ignored, "ci_lo(): requires node.attr and numeric p",
            kNodeCiLo),
    exactly(CiHi, "ci_hi", kNode, 2, Ignored, "ci_hi(): requires node.attr and numeric p",
            kNodeCiHi),
    at_least(Degree, "degree", kNode, 1, Examined, true, "degree(): first argument must be 'node'",
             kNodeDegree),
    at_least(Entropy, "entropy", kNode, 2, Ignored, false,
             "entropy(): requires node and edge_type arguments", kNodeEntropy),
    // Prune predicates.
    exactly(Prob, "prob", kPrune, 1, Refused, "prob(): expected single positional argument",
            kPruneProb),
    exactly(Weight, "weight", kPrune, 1, Refused, "weight(): expected single positional argument",
            kPruneWeight),
    // Aggregations, at the flow level and nested in per-node parts.
    parts(CountNodes, "count_nodes", kCountNodes),
    parts(SumNodes, "sum_nodes", kSumNodes),
    parts(FoldNodes, "fold_nodes", kFoldNodes),
    parts(AvgDegree, "avg_degree", kAvgDegree),
};

}  // namespace

// This is a linear scan over the row's parameters. Named-only parameters (position -1) are
// skipped, and the first parameter at the index wins. An index past every position returns
// nullptr.
const Param* Builtin::positional(std::size_t index) const {
  for (const Param& p : params) {
    if (p.position >= 0 && static_cast<std::size_t>(p.position) == index) return &p;
  }
  return nullptr;
}

// Positional-only parameters have an empty name and are skipped, so an empty param_name never
// matches one of them.
const Param* Builtin::named_param(std::string_view param_name) const {
  for (const Param& p : params) {
    if (!p.name.empty() && p.name == param_name) return &p;
  }
  return nullptr;
}

// Only rows whose context bit is set are compared by name, so "E" in Context::Prune returns
// nullptr.
const Builtin* lookup(std::string_view name, Context c) {
  for (const Builtin& b : kTable) {
    if (b.allowed_in(c) && b.name == name) return &b;
  }
  return nullptr;
}

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const Builtin> all_builtins() { return kTable; }

// Every id, up to the last one, has a row.
consteval bool every_id_has_a_row() {
  // The loop runs over ids 0 through AvgDegree and checks each against every row. An enumerator
  // added after AvgDegree is not covered unless this bound changes.
  for (unsigned id = 0; id <= static_cast<unsigned>(BuiltinId::AvgDegree); ++id) {
    bool found = false;
    for (const Builtin& b : kTable) found = found || static_cast<unsigned>(b.id) == id;
    if (!found) return false;
  }
  return true;
}
// A missing row makes the table fail to compile rather than fail at run time.
static_assert(every_id_has_a_row());

// This returns the first row in table order with the id; for example, Degree yields the Rule row,
// not the MetricNode one.
const Builtin& row_of(BuiltinId id) {
  for (const Builtin& b : kTable) {
    if (b.id == id) return b;
  }
  return kTable.front();  // not reached: every id has a row (checked above)
}

// This returns the row's name, not its display, so E yields "E" rather than "E[]".
std::string_view name_of(BuiltinId id) { return row_of(id).name; }

}  // namespace nivorel::builtins
