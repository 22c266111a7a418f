// The optimizer over whole programs: pipeline rewrites, constant metrics,
// rule folding and the removal of rules no flow applies.
#include "ir/optimize/optimize.hpp"

#include <gtest/gtest.h>

#include "ir_test_support.hpp"

namespace nivorel::irtest {
namespace {

using ast::BinaryOp;
using flow::TransformIR;

// These builders wrap each step alternative in the TransformIR variant. prune always targets edge
// type "K", which show_transforms prints first.
TransformIR apply_rule(std::string r) { return TransformIR{TransformIR::ApplyRule{std::move(r)}}; }
TransformIR apply_ruleset(std::vector<std::string> rs) { return TransformIR{TransformIR::ApplyRuleset{std::move(rs)}}; }
TransformIR snapshot(std::string n) { return TransformIR{TransformIR::Snapshot{std::move(n)}}; }
TransformIR infer() { return TransformIR{TransformIR::InferBeliefs{}}; }
TransformIR prune(ExprIR predicate) { return TransformIR{TransformIR::PruneEdges{"K", std::move(predicate)}}; }

// "rule(r)", "ruleset(a,b)", "snapshot(s)", "infer", "prune(<predicate>)"
std::string show_transforms(const std::vector<TransformIR>& ts) {
  std::string out;
  for (const TransformIR& t : ts) {
    // The "; " separator goes before every step except the first, so an empty list renders as "".
    if (!out.empty()) out += "; ";
    if (const auto* r = std::get_if<TransformIR::ApplyRule>(&t.variant)) out += "rule(" + r->rule + ")";
    if (const auto* s = std::get_if<TransformIR::ApplyRuleset>(&t.variant)) {
      out += "ruleset(";
      // Rule names are joined with bare commas, keeping their order and any duplicates.
      for (std::size_t i = 0; i < s->rules.size(); ++i) out += (i ? "," : "") + s->rules[i];
      out += ")";
    }
    if (const auto* s = std::get_if<TransformIR::Snapshot>(&t.variant)) out += "snapshot(" + s->name + ")";
    if (std::holds_alternative<TransformIR::InferBeliefs>(t.variant)) out += "infer";
    if (const auto* p = std::get_if<TransformIR::PruneEdges>(&t.variant)) {
      out += "prune(" + p->edge_type + ", " + show(p->predicate) + ")";
    }
  }
  return out;
}

// Every pipeline starts from "g0", the evidence graph that flow_with always puts first.
flow::GraphDefIR pipeline_graph(std::string name, std::vector<TransformIR> ts) {
  return flow::GraphDefIR{std::move(name), flow::GraphExprIR{flow::GraphExprIR::Pipeline{"g0", std::move(ts)}}};
}

// The graphs passed in follow g0, so the first of them sits at index 1. The on_model value "M"
// matches the one rule_named gives rules.
flow::FlowIR flow_with(std::string name, std::vector<flow::GraphDefIR> graphs, std::vector<flow::MetricDefIR> metrics = {}) {
  flow::FlowIR f;
  f.name = std::move(name);
  f.on_model = "M";
  f.graphs.push_back(flow::GraphDefIR{"g0", flow::GraphExprIR{flow::GraphExprIR::FromEvidence{"ev"}}});
  for (auto& g : graphs) f.graphs.push_back(std::move(g));
  f.metrics = std::move(metrics);
  return f;
}

// A rule with only a name and a model and no clause or actions, so the elimination tests depend on
// names alone.
rule::RuleIR rule_named(std::string name) {
  rule::RuleIR r;
  r.name = std::move(name);
  r.on_model = "M";
  return r;
}

// Each row feeds optimize_transforms directly and compares the rendered result. A one-rule ruleset
// becomes apply_rule, and an empty ruleset is dropped. A prune whose predicate folds to a falsy
// constant (1 Gt 2, false, 0, -0) is removed. Any truthy constant, including -3, becomes the
// literal true. Other predicates keep their shape with only their constant parts folded, so 1 Div
// 10 becomes 0.1.
TEST(PipelineRewrites, EachStepKind) {
  struct Case {
    const char* what;
    std::vector<TransformIR> input;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"one-rule ruleset becomes apply_rule", {apply_ruleset({"r"})}, "rule(r)"});
  cases.push_back({"empty ruleset removed", {apply_rule("a"), apply_ruleset({}), infer()}, "rule(a); infer"});
  cases.push_back({"larger ruleset kept in order", {apply_ruleset({"b", "a", "b"})}, "ruleset(b,a,b)"});
  cases.push_back({"other steps kept", {snapshot("s"), infer(), apply_rule("r")}, "snapshot(s); infer; rule(r)"});
  cases.push_back({"constantly false prune removed",
                   {infer(), prune(bin(BinaryOp::Gt, num(1), num(2))), prune(boolean(false)), prune(num(0)),
                    prune(neg(num(0))), snapshot("s")},
                   "infer; snapshot(s)"});
  cases.push_back({"constantly true prune gets predicate true",
                   {prune(bin(BinaryOp::Gt, num(2), num(1))), prune(num(1)), prune(num(-3))},
                   "prune(K, true); prune(K, true); prune(K, true)"});
  cases.push_back({"other prune predicates folded",
                   {prune(bin(BinaryOp::Lt, call("prob", {pos(var("edge"))}), bin(BinaryOp::Div, num(1), num(10))))},
                   "prune(K, (prob(edge) Lt 0.1))"});
  // Folding 1/0 would be refused, so the division stays unfolded and the step stays in place.
  cases.push_back({"prune dividing by zero kept for the engine to report",
                   {prune(bin(BinaryOp::Div, num(1), num(0)))}, "prune(K, (1.0 Div 0.0))"});
  // A predicate cannot evaluate an exists subquery: the engine reports it,
  // so a constant where clause inside must neither drop the step nor make
  // it prune every edge.
  cases.push_back({"prune over an exists subquery kept for the engine to report",
                   {prune(exists(boolean(false), false)), prune(not_(exists(bin(BinaryOp::Lt, num(2), num(1)), false)))},
                   "prune(K, exists(a) where false); prune(K, not (exists(a) where (2.0 Lt 1.0)))"});
  for (const Case& c : cases) {
    EXPECT_EQ(show_transforms(optimize::optimize_transforms(c.input)), c.expected) << c.what;
  }
}

// optimize_program rewrites only Pipeline graphs. FromEvidence and SelectModel graphs, the graph
// count and the pipeline's start name must come through unchanged.
TEST(PipelineRewrites, OnlyPipelinesChangeAndTheStartStays) {
  program::ProgramIR p;
  flow::FlowIR f = flow_with("f", {pipeline_graph("g1", {apply_ruleset({"r"}), prune(boolean(false))})});
  f.graphs.push_back(flow::GraphDefIR{"g2", flow::GraphExprIR{flow::GraphExprIR::SelectModel{{"g0", "g1"}, ast::ModelSelectionCriterion::EdgeAic}}});
  p.flows.push_back(f);
  // The rule "r" is registered and applied, so it survives elimination and the rewritten step can
  // be checked.
  p.rules.push_back(rule_named("r"));

  // The result is a separate program; the last assertion checks that p still holds the unrewritten
  // steps.
  program::ProgramIR out = optimize::optimize_program(p);
  ASSERT_EQ(out.flows[0].graphs.size(), 3u);
  EXPECT_EQ(std::get<flow::GraphExprIR::FromEvidence>(out.flows[0].graphs[0].expr.variant).evidence, "ev");
  const auto& pipe = std::get<flow::GraphExprIR::Pipeline>(out.flows[0].graphs[1].expr.variant);
  EXPECT_EQ(pipe.start, "g0");
  EXPECT_EQ(show_transforms(pipe.transforms), "rule(r)");
  EXPECT_EQ(std::get<flow::GraphExprIR::SelectModel>(out.flows[0].graphs[2].expr.variant).candidates,
            (std::vector<std::string>{"g0", "g1"}));
  // The input is left as it was.
  EXPECT_EQ(show_transforms(std::get<flow::GraphExprIR::Pipeline>(p.flows[0].graphs[1].expr.variant).transforms),
            "ruleset(r); prune(K, false)");
}

// Builds a metric whose middle field is left empty.
flow::MetricDefIR metric(std::string name, ExprIR e) { return flow::MetricDefIR{std::move(name), std::nullopt, std::move(e)}; }

std::vector<std::string> show_metrics(const flow::FlowIR& f) {
  std::vector<std::string> out;
  for (const auto& m : f.metrics) out.push_back(m.name + " = " + show(m.expr));
  return out;
}

// Constants fold forward in declaration order. With a = 2, b = a*3 folds to 6. c keeps the unknown
// m and folds only b. t = 2 > 1 becomes true, and u = t + t counts true as 1, giving 2. The
// non-constant redefinition of a unbinds it, so d stays "a". The later a = -0 binds again, and e =
// 1 - (-0.0) = 1.0.
TEST(MetricConstants, PropagateWithinTheirFlowInDeclarationOrder) {
  program::ProgramIR p;
  p.flows.push_back(flow_with("f", {}, {
      metric("a", num(2)),
      metric("b", bin(BinaryOp::Mul, var("a"), num(3))),
      metric("c", bin(BinaryOp::Add, var("b"), var("m"))),
      metric("t", bin(BinaryOp::Gt, var("a"), num(1))),
      metric("u", bin(BinaryOp::Add, var("t"), var("t"))),
      // A later non-constant metric of a constant's name hides the constant.
      metric("a", call("count_nodes", {pos(var("P"))})),
      metric("d", var("a")),
      // A constant again binds the name again.
      metric("a", neg(num(0))),
      metric("e", bin(BinaryOp::Sub, num(1), var("a"))),
  }));
  // "a" is never defined in this flow, so x must keep the bare name.
  p.flows.push_back(flow_with("other", {}, {metric("x", var("a"))}));

  program::ProgramIR out = optimize::optimize_program(p);
  EXPECT_EQ(show_metrics(out.flows[0]),
            (std::vector<std::string>{"a = 2.0", "b = 6.0", "c = (6.0 Add m)", "t = true", "u = 2.0",
                                      "a = count_nodes(P)", "d = a", "a = -0.0", "e = 1.0"}));
  // Metrics of another flow never see them.
  EXPECT_EQ(show_metrics(out.flows[1]), (std::vector<std::string>{"x = a"}));
}

// Substitution must skip names that stand for a node label (the label argument and count_nodes'
// argument) and the accumulator name inside a fold step. A metric with the same name must not
// replace them.
TEST(MetricConstants, ANodeLabelOrFoldAccumulatorNamedLikeAMetricStaysAName) {
  program::ProgramIR p;
  p.flows.push_back(flow_with("f", {}, {
      metric("value", num(3)),
      metric("Person", num(1)),
      metric("total", call("fold_nodes", {named("label", var("Person")), named("init", num(0)),
                                          named("step", bin(BinaryOp::Add, var("value"), num(1)))})),
      metric("n", call("count_nodes", {pos(var("Person"))})),
  }));
  program::ProgramIR out = optimize::optimize_program(p);
  EXPECT_EQ(show_metrics(out.flows[0]),
            (std::vector<std::string>{"value = 3.0", "Person = 1.0",
                                      "total = fold_nodes(label=Person, init=0.0, step=(value Add 1.0))",
                                      "n = count_nodes(Person)"}));
}

// Rules fold only with their own constants. The argument of prob is left unfolded, while 1 + 1
// elsewhere folds to 2. The flow's metric a = 5 must not replace the rule's variable a.
TEST(RuleFolding, ExpressionsFoldWithoutMetricConstants) {
  program::ProgramIR p;
  rule::RuleIR r = rule_named("r");
  r.where_expr = bin(BinaryOp::And, call("prob", {pos(bin(BinaryOp::Gt, num(2), num(1)))}),
                     bin(BinaryOp::Gt, var("a"), bin(BinaryOp::Add, num(1), num(1))));
  r.actions.push_back(rule::ActionIR{rule::ActionIR::Let{"a", bin(BinaryOp::Mul, num(2), num(3))}});
  r.actions.push_back(rule::ActionIR{rule::ActionIR::SetExpectation{"A", "x", neg(neg(var("a")))}});
  r.actions.push_back(rule::ActionIR{rule::ActionIR::NonBayesianNudge{"A", "x", not_(num(0)), std::nullopt}});
  r.actions.push_back(rule::ActionIR{rule::ActionIR::SoftUpdate{"A", "x", bin(BinaryOp::Div, num(1), num(4)), 2.0, std::nullopt}});
  r.actions.push_back(rule::ActionIR{rule::ActionIR::Delete{"e", "high"}});
  // Only the where clause evaluates exists subqueries; in an action one is an
  // error left for the engine to report.
  r.actions.push_back(rule::ActionIR{rule::ActionIR::Let{"b", not_(exists(boolean(false), false))}});
  r.mode = "fixpoint";
  p.rules.push_back(r);
  // A metric constant named like a rule variable does not reach the rule.
  p.flows.push_back(flow_with("f", {pipeline_graph("g1", {apply_rule("r")})}, {metric("a", num(5))}));

  program::ProgramIR out = optimize::optimize_program(p);
  ASSERT_EQ(out.rules.size(), 1u);
  const rule::RuleIR& o = out.rules[0];
  EXPECT_EQ(show(*o.where_expr), "(prob((2.0 Gt 1.0)) And (a Gt 2.0))");
  std::vector<std::string> actions;
  // Actions without an expression, such as Delete, render as "-". neg(neg(a)) simplifies to a, and
  // not 0 becomes true.
  for (const auto& a : o.actions) actions.push_back(a.expression() ? show(*a.expression()) : "-");
  EXPECT_EQ(actions, (std::vector<std::string>{"6.0", "a", "true", "0.25", "-", "not (exists(a) where false)"}));
  // Non-expression fields such as the precision, the confidence and the mode must come through
  // untouched.
  EXPECT_EQ(std::get<rule::ActionIR::SoftUpdate>(o.actions[3].variant).precision, 2.0);
  EXPECT_EQ(std::get<rule::ActionIR::Delete>(o.actions[4].variant).confidence, "high");
  EXPECT_EQ(o.mode, "fixpoint");
}

std::vector<std::string> rule_names(const program::ProgramIR& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rules) out.push_back(r.name);
  return out;
}

// A rule survives only if some pipeline step in any flow names it, either directly or inside a
// ruleset. Both rules named "a" are kept in their original positions. "unused" and
// "only_in_removed_step" are named by no step, so they are dropped.
TEST(RuleElimination, KeepsExactlyTheRulesSomePipelineApplies) {
  program::ProgramIR p;
  for (const char* n : {"unused", "b", "a", "set1", "a", "set2", "other_flow", "only_in_removed_step"}) {
    p.rules.push_back(rule_named(n));
  }
  p.flows.push_back(flow_with("f", {pipeline_graph("g1", {apply_rule("a"), apply_ruleset({"set1", "set2"}),
                                                          apply_ruleset({"b"})})}));
  p.flows.push_back(flow_with("f2", {pipeline_graph("g1", {apply_rule("other_flow")})}));
  EXPECT_EQ(rule_names(optimize::optimize_program(p)),
            (std::vector<std::string>{"b", "a", "set1", "a", "set2", "other_flow"}));

  // A program whose pipelines apply no rules ends with no rules at all.
  program::ProgramIR none;
  none.rules.push_back(rule_named("r"));
  none.flows.push_back(flow_with("f", {pipeline_graph("g1", {infer()})}));
  EXPECT_TRUE(optimize::optimize_program(none).rules.empty());
}

// The in-place variant filters the given vector by the given names, keeping order and duplicates:
// only "x" is removed.
TEST(RuleElimination, InPlaceKeepsOrder) {
  std::vector<rule::RuleIR> rules{rule_named("c"), rule_named("x"), rule_named("a"), rule_named("c")};
  optimize::eliminate_unreferenced_rules(rules, {"a", "c"});
  EXPECT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].name, "c");
  EXPECT_EQ(rules[1].name, "a");
  EXPECT_EQ(rules[2].name, "c");
}

}  // namespace
}  // namespace nivorel::irtest
