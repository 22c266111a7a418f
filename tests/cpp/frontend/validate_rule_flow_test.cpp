// Rule checks (mode, where clause, actions and their scope) and flow checks
// (model selection, prune predicates, metrics), with their contexts and spans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/validate/validate.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;
using ast::ActionStmt;

// Each range covers columns 1 to 10 of line n, so "(at n:1-n:10)" in an expected string tells
// which source entry was used.
errors::SourceRange line(std::uint32_t n) { return errors::SourceRange{n, 1, n, 10}; }

// A rule on model M with the single pattern a -e-> b, so a and b are node variables and e is the
// edge variable.
ast::RuleDef rule_with(std::vector<ActionStmt> actions) {
  ast::RuleDef r;
  r.name = "r";
  r.on_model = "M";
  r.patterns = {pattern("a", "e", "b")};
  r.actions = std::move(actions);
  return r;
}

// Action builders: soft updates attribute x of the named node, del deletes the named edge, and
// their optional parts stay empty.
ActionStmt let(std::string name, ExprAst e) { return ActionStmt::Let{std::move(name), std::move(e)}; }
ActionStmt soft(std::string node, ExprAst e) {
  return ActionStmt::SoftUpdate{std::move(node), "x", std::move(e), std::nullopt, std::nullopt};
}
ActionStmt del(std::string edge) { return ActionStmt::Delete{std::move(edge), std::nullopt}; }

// Validates one rule; its source entry has the where span on line 1 and
// action spans on lines 2, 3, ... (as many as `action_spans`).
std::string check_one_rule(const ast::RuleDef& r, std::size_t action_spans = 8) {
  ast::ProgramAst p;
  p.rules.push_back(r);
  ValidationSourceMap map;
  RuleSourceEntry entry;
  entry.where_span = line(1);
  for (std::size_t i = 0; i < action_spans; ++i) entry.action_spans.push_back(line(static_cast<std::uint32_t>(i + 2)));
  map.rule_entries.push_back(entry);
  // Passing the map lets diagnostics carry ranges; the result is "ok" or the display text.
  return outcome(validate_program_internal(p, &map));
}

// Mode names are exact and case-sensitive: the capitalized, hyphenated and empty modes are all
// refused.
TEST(RuleChecks, Modes) {
  ast::RuleDef r = rule_with({});
  for (const char* ok : {"fixpoint", "for_each"}) {
    r.mode = ok;
    EXPECT_EQ(check_one_rule(r), "ok");
  }
  for (const char* bad : {"Fixpoint", "for-each", ""}) {
    r.mode = bad;
    // The mode failure has the where-clause context and never a span.
    EXPECT_EQ(check_one_rule(r), "validation error [rule 'r' where clause]: Rule 'r' has unknown mode '" +
                                     std::string(bad) + "' (expected 'for_each' or 'fixpoint')");
  }
}

TEST(RuleChecks, WhereClause) {
  ast::RuleDef r = rule_with({let("k", num(1))});
  r.where_expr = gt(expect("a", "x"), var("k"));  // let names are not visible in the where clause
  EXPECT_EQ(check_one_rule(r), "validation error [rule 'r' where clause]: unknown variable 'k' (at 1:1-1:10)");
  r.mode = "nope";  // the mode is checked first
  EXPECT_EQ(check_one_rule(r), "validation error [rule 'r' where clause]: Rule 'r' has unknown mode 'nope' "
                               "(expected 'for_each' or 'fixpoint')");
}

TEST(RuleChecks, Actions) {
  struct Case {
    const char* label;
    std::vector<ActionStmt> actions;
    std::string expected;
  };
  // In each action the target variable is checked before its expression, and a let's expression
  // before the shadowing test; delete, force_absent and suppress want edge variables, while the
  // updates want node variables.
  const std::vector<Case> cases = {
      {"let then use", {let("k2", num(1)), soft("a", var("k2"))}, "ok"},
      {"use before let", {soft("a", var("k2")), let("k2", num(1))},
       "validation error [rule 'r' action 'soft_update']: unknown variable 'k2' (at 2:1-2:10)"},
      {"let twice", {let("x", num(1)), let("x", num(2))},
       "validation error [rule 'r' action 'let']: let variable 'x' shadows an existing binding (at 3:1-3:10)"},
      {"let shadows a node variable", {let("a", num(1))},
       "validation error [rule 'r' action 'let']: let variable 'a' shadows an existing binding (at 2:1-2:10)"},
      {"let shadows an edge variable", {let("e", num(1))},
       "validation error [rule 'r' action 'let']: let variable 'e' shadows an existing binding (at 2:1-2:10)"},
      {"let expression before shadowing", {let("a", var("zz"))},
       "validation error [rule 'r' action 'let']: unknown variable 'zz' (at 2:1-2:10)"},
      {"delete of a node variable", {del("a")},
       "validation error [rule 'r' action 'delete']: unknown edge variable 'a' (at 2:1-2:10)"},
      {"soft update of an edge variable", {soft("e", num(1))},
       "validation error [rule 'r' action 'soft_update']: unknown node variable 'e' (at 2:1-2:10)"},
      {"node variable before expression", {soft("zz", var("yy"))},
       "validation error [rule 'r' action 'soft_update']: unknown node variable 'zz' (at 2:1-2:10)"},
      {"nudge", {ActionStmt::NonBayesianNudge{"b", "x", fld("a", "x"), std::nullopt}},
       "validation error [rule 'r' action 'non_bayesian_nudge']: Bare field access in rule expression is not "
       "allowed; use E[NodeVar.attr] or prob(...) (at 2:1-2:10)"},
      {"set expectation", {ActionStmt::SetExpectation{"q", "x", num(1)}},
       "validation error [rule 'r' action 'set_expectation']: unknown node variable 'q' (at 2:1-2:10)"},
      {"force absent", {ActionStmt::ForceAbsent{"q"}},
       "validation error [rule 'r' action 'force_absent']: unknown edge variable 'q' (at 2:1-2:10)"},
      {"suppress", {ActionStmt::Suppress{"b", 0.5}},
       "validation error [rule 'r' action 'suppress']: unknown edge variable 'b' (at 2:1-2:10)"},
      {"no exists in actions", {let("k", ExprAst::exists(pattern("x", "f", "y"), std::nullopt, false))},
       "validation error [rule 'r' action 'let']: exists subqueries are only allowed in rule where clauses "
       "(at 2:1-2:10)"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_one_rule(rule_with(c.actions)), c.expected) << c.label;
}

TEST(RuleChecks, ScopeAndSpans) {
  // Variables of a later pattern are in scope for every check.
  ast::RuleDef r = rule_with({del("f"), soft("c", num(1))});
  // The second pattern binds f and c, and the actions accept both.
  r.patterns.push_back(pattern("b", "f", "c"));
  EXPECT_EQ(check_one_rule(r), "ok");

  // The range-over-nodes form: the placeholder edge variable is an edge variable.
  ast::RuleDef for_rule = rule_with({del(ast::kForDummyVar), soft("v", num(1))});
  // The for form's pattern runs from v to v with kForDummyVar as its edge name, which delete
  // accepts as an edge variable.
  for_rule.patterns = {ast::PatternItem{{"v", "L"}, {ast::kForDummyVar, ast::kForNodeType}, {"v", "L"}}};
  EXPECT_EQ(check_one_rule(for_rule), "ok");

  // A third action whose source entry lists only two spans: no range.
  ast::RuleDef short_map = rule_with({let("p", num(1)), let("q", num(2)), let("p", num(3))});
  EXPECT_EQ(check_one_rule(short_map, 2),
            "validation error [rule 'r' action 'let']: let variable 'p' shadows an existing binding");
}

// ---- Flows ------------------------------------------------------------------

ast::GraphDef from_evidence(std::string name) { return ast::GraphDef{std::move(name), ast::GraphExpr::FromEvidence{"ev"}}; }
// Model selection by EdgeAic over the named candidates.
ast::GraphDef select(std::string name, std::vector<std::string> candidates) {
  return ast::GraphDef{std::move(name),
                       ast::GraphExpr::SelectModel{std::move(candidates), ast::ModelSelectionCriterion::EdgeAic}};
}
ast::Transform prune(std::string type, ExprAst predicate) {
  return ast::Transform::PruneEdges{std::move(type), std::move(predicate)};
}
// Every pipeline starts from graph g0.
ast::GraphDef pipeline(std::string name, std::vector<ast::Transform> transforms) {
  return ast::GraphDef{std::move(name), ast::GraphExpr::Pipeline{"g0", std::move(transforms)}};
}
// prob(edge) < 0.1 meets the prune predicate rule; weight(e) names e instead of edge and fails it.
ExprAst good_predicate() { return bin(BinaryOp::Lt, call("prob", {pos(var("edge"))}), num(0.1)); }
ExprAst bad_predicate() { return call("weight", {pos(var("e"))}); }

// Without an entry the map has no flow entries, and no diagnostic carries a range.
std::string check_one_flow(const ast::FlowDef& f, const FlowSourceEntry* entry = nullptr) {
  ast::ProgramAst p;
  p.flows.push_back(f);
  ValidationSourceMap map;
  if (entry) map.flow_entries.push_back(*entry);
  return outcome(validate_program_internal(p, &map));
}

ast::FlowDef flow_with(std::vector<ast::GraphDef> graphs) {
  ast::FlowDef f;
  f.name = "f";
  f.on_model = "M";
  f.graphs = std::move(graphs);
  return f;
}

// The graphs are a first, then the selection s, then later. The count check comes before the name
// checks ({"zz"}), a name unknown at its turn is reported before a repeat of it ({"x", "x"}), and
// a graph defined after s is a valid candidate. These messages show neither a bracket context nor
// a range, although the entry holds a prune span.
TEST(FlowChecks, ModelSelection) {
  struct Case {
    std::vector<std::string> candidates;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"a"}, "validation error: flow 'f' graph 's': select_model requires at least two candidates"},
      {{"zz"}, "validation error: flow 'f' graph 's': select_model requires at least two candidates"},
      {{"a", "a"}, "validation error: flow 'f' graph 's': duplicate select_model candidate 'a'"},
      {{"x", "x"}, "validation error: flow 'f' graph 's': unknown select_model candidate 'x'"},
      {{"a", "s"}, "validation error: flow 'f' graph 's': select_model cannot reference itself"},
      {{"a", "later"}, "ok"},
  };
  for (const Case& c : cases) {
    const ast::FlowDef f = flow_with({from_evidence("a"), select("s", c.candidates), from_evidence("later")});
    FlowSourceEntry entry;
    entry.prune_spans = {line(1)};
    EXPECT_EQ(check_one_flow(f, &entry), c.expected);
  }
}

TEST(FlowChecks, PruneSpansCountThroughTheFlow) {
  ast::FlowDef f = flow_with({from_evidence("g0"),
                              pipeline("g1", {prune("R1", good_predicate()), ast::Transform::InferBeliefs{},
                                              prune("R2", good_predicate())}),
                              from_evidence("g2"), pipeline("g3", {prune("REL", bad_predicate())})});
  FlowSourceEntry entry;
  entry.prune_spans = {line(1), line(2), line(3)};
  EXPECT_EQ(check_one_flow(f, &entry),
            "validation error [flow 'f' graph 'g3' prune_edges REL predicate]: weight(): argument must be 'edge' in "
            "prune_edges predicate (at 3:1-3:10)");
  // Prune predicates are checked before any metric.
  f.metrics.push_back(ast::MetricDef{"m", std::nullopt, var("nope")});
  // Without an entry the same error is printed with no range.
  EXPECT_EQ(check_one_flow(f), "validation error [flow 'f' graph 'g3' prune_edges REL predicate]: weight(): "
                               "argument must be 'edge' in prune_edges predicate");
}

// Each case has graphs g0 and g2, and the import makes 'imp' usable as a metric variable.
TEST(FlowChecks, Metrics) {
  struct Case {
    const char* label;
    std::vector<ast::MetricDef> metrics;
    std::string expected;
  };
  auto metric = [](std::string name, ExprAst e, std::optional<std::string> on = std::nullopt) {
    return ast::MetricDef{std::move(name), std::move(on), std::move(e)};
  };
  const std::string ctx = "validation error [flow 'f' metric 'm']: ";
  // An unknown target graph is reported before the unbound expression, and a missing 'step' before
  // the 'value' in init. Five positional fold_nodes arguments pass with 'value' last. A metric
  // sees only earlier metrics and imports, not itself or later ones, and a repeated name sees its
  // earlier namesake.
  const std::vector<Case> cases = {
      {"target graph later in the flow", {metric("m", num(1), "g2")}, "ok"},
      {"unknown target graph", {metric("m", var("nope"), "gx")}, ctx + "flow 'f' metric 'm' references unknown graph 'gx' (at 5:1-5:10)"},
      {"hand-written count without label", {metric("m", call("count_nodes"))},
       ctx + "count_nodes: missing 'label' argument (at 5:1-5:10)"},
      {"required arguments before the expression",
       {metric("m", call("fold_nodes", {named("label", var("L")), named("init", var("value"))}))},
       ctx + "fold_nodes: missing 'step' argument (at 5:1-5:10)"},
      {"fold by position", {metric("m", call("fold_nodes", {pos(var("L")), pos(num(1)), pos(num(1)), pos(num(0)), pos(var("value"))}))},
       "ok"},
      {"own name", {metric("m", var("m"))}, ctx + "unknown metric variable 'm' (at 5:1-5:10)"},
      {"earlier metric and import", {metric("m0", num(1)), metric("m", bin(BinaryOp::Add, var("m0"), var("imp")))}, "ok"},
      {"same name twice", {metric("m", num(1)), metric("m", var("m"))}, "ok"},
      {"later metric", {metric("m", var("m2")), metric("m2", num(1))}, ctx + "unknown metric variable 'm2' (at 5:1-5:10)"},
  };
  for (const Case& c : cases) {
    ast::FlowDef f = flow_with({from_evidence("g0"), from_evidence("g2")});
    f.metrics = c.metrics;
    f.metric_imports.push_back(ast::MetricImportDef{"alias", "imp"});
    FlowSourceEntry entry;
    entry.metric_spans.assign(c.metrics.size(), line(5));
    EXPECT_EQ(check_one_flow(f, &entry), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace nivorel::validate
