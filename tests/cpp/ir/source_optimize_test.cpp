// The optimizer on programs written as source text: what a flow run sees.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/validate/validate.hpp"
#include "ir/optimize/optimize.hpp"
#include "ir/program/program_ir.hpp"
#include "ir_test_support.hpp"

namespace nivorel::irtest {
namespace {

// Parses the source, lowers the tree into a ProgramIR and runs the optimizer on it. A parse
// failure is recorded as a test failure and yields a default ProgramIR, so the test that called it
// fails instead of stopping here.
program::ProgramIR optimized(std::string_view source) {
  auto tree = parser::parse_program(source);
  EXPECT_TRUE(tree.has_value());
  if (!tree) return {};
  return optimize::optimize_program(program::ProgramIR::from(*tree));
}

// Each test here declares one flow, so the first entry in flows is the flow under test.
const flow::FlowIR& only_flow(const program::ProgramIR& p) { return p.flows.at(0); }

// Looks up a metric by name and returns the printed form of its optimized expression. A name that
// isn't found gives "<missing>", so the assertion fails and shows that value.
std::string metric(const program::ProgramIR& p, std::string_view name) {
  for (const auto& m : only_flow(p).metrics) {
    if (m.name == name) return show(m.expr);
  }
  return "<missing>";
}

// The fold step names `value`, which is also an earlier constant metric (3). The step must keep
// reading `value` per node instead of folding to 4. Integer literals print as 0.0 and 1.0 once
// lowered.
TEST(SourceOptimize, FoldAccumulatorNamedLikeAnEarlierMetricStaysTheAccumulator) {
  auto p = optimized(R"(
    flow F on M {
      graph g = from_evidence ev
      metric value = 3
      metric total = nodes(Person) |> fold(init = 0, step = value + 1)
    }
  )");
  EXPECT_EQ(metric(p, "total"), "fold_nodes(label=Person, init=0.0, step=(value Add 1.0))");
}

// `Person` is both a metric (1) and the node label. The label argument of nodes() must stay the
// label, while `limit` in the where and by expressions is replaced by its constant 0.5.
TEST(SourceOptimize, NodeLabelNamedLikeAnEarlierMetricStaysALabel) {
  auto p = optimized(R"(
    flow F on M {
      graph g = from_evidence ev
      metric Person = 1
      metric limit = 0.5
      metric n = nodes(Person) |> where E[node.score] > limit |> count()
      metric s = nodes(Person) |> sum(by = E[node.score] * limit)
    }
  )");
  EXPECT_EQ(metric(p, "n"), "count_nodes(label=Person, where=(E(node.score) Gt 0.5))");
  EXPECT_EQ(metric(p, "s"), "sum_nodes(label=Person, contrib=(E(node.score) Mul 0.5))");
}

// Constants flow from metric to metric: a=2 gives b=6.0. c keeps its count term because that term
// is not constant, but its b becomes 6.0. For d, -(-2) > 1 is true and `not false` is true, so the
// conjunction folds to true.
TEST(SourceOptimize, ConstantMetricsPropagate) {
  auto p = optimized(R"(
    flow F on M {
      graph g = from_evidence ev
      metric a = 2
      metric b = a * 3
      metric c = b + nodes(P) |> count()
      metric d = -(-a) > 1 and not false
    }
  )");
  EXPECT_EQ(metric(p, "b"), "6.0");
  EXPECT_EQ(metric(p, "c"), "(6.0 Add count_nodes(label=P))");
  EXPECT_EQ(metric(p, "d"), "true");
}

// Inside prob() and credible() the comparison stays unevaluated. Only the p argument folds (1 -
// 0.1 to 0.9), and the action's let folds 1 + 2 to 3.0.
TEST(SourceOptimize, ProbabilityOfALiteralComparisonIsLeftForTheEvaluator) {
  auto p = optimized(R"(
    rule r on M {
      pattern (a:P)-[e:K]->(b:P)
      where prob(2 > 1) > 0.5 and credible(0.5 < 0.7, p = 1 - 0.1)
      action { let t = 1 + 2 }
    }
    flow F on M {
      graph g0 = from_evidence ev
      graph g1 = g0 |> apply_rule r
    }
  )");
  ASSERT_EQ(p.rules.size(), 1u);
  EXPECT_EQ(show(*p.rules[0].where_expr),
            "((prob((2.0 Gt 1.0)) Gt 0.5) And credible((0.5 Lt 0.7), p=0.9))");
  EXPECT_EQ(show(*p.rules[0].actions[0].expression()), "3.0");
}

// The five pipeline steps become four. The one-rule ruleset becomes an ApplyRule, the prune whose
// predicate is 1 > 2 (false) is dropped, and the prune whose predicate is 2 > 1 keeps its
// predicate folded to true. The rule nobody references is dropped, and the others stay in
// declaration order.
TEST(SourceOptimize, PipelineStepsAndUnreferencedRules) {
  auto p = optimized(R"(
    rule kept on M { action { let x = 1 } }
    rule unused on M { action { let x = 1 } }
    rule pair_a on M { action { let x = 1 } }
    rule pair_b on M { action { let x = 1 } }
    flow F on M {
      graph g0 = from_evidence ev
      graph g1 = g0 |> apply_ruleset { kept } |> prune_edges K where 1 > 2 |> infer_beliefs
                    |> prune_edges K where 2 > 1 |> apply_ruleset { pair_a, pair_b }
    }
  )");
  const auto& pipe = only_flow(p).graphs[1].expr.as<flow::GraphExprIR::Pipeline>();
  ASSERT_EQ(pipe.transforms.size(), 4u);
  EXPECT_EQ(pipe.transforms[0].as<flow::TransformIR::ApplyRule>().rule, "kept");
  EXPECT_TRUE(pipe.transforms[1].is<flow::TransformIR::InferBeliefs>());
  EXPECT_EQ(show(pipe.transforms[2].as<flow::TransformIR::PruneEdges>().predicate), "true");
  EXPECT_EQ(pipe.transforms[3].as<flow::TransformIR::ApplyRuleset>().rules,
            (std::vector<std::string>{"pair_a", "pair_b"}));
  std::vector<std::string> names;
  for (const auto& r : p.rules) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "pair_a", "pair_b"}));
}

// The places where folding could change a result are reachable from
// programs that pass every compile-time check.
TEST(SourceOptimize, ValidProgramsKeepTheirMeaning) {
  // A full schema, model and evidence are declared so the program passes validation; every folding
  // case below is then one a checked program can reach.
  const std::string source = R"(
    schema S {
      node P { x: float }
      edge K { }
    }
    belief_model M on S {
      node P { x ~ Gaussian(mean = 0, precision = 1) }
      edge K { exist ~ Bernoulli(prior = 0.5) }
    }
    evidence ev on M { observe edge K(P("a"), P("b")) present }
    rule r on M {
      (a:P)-[e:K]->(b:P) where prob(0.5 < 0.7) > 0.5 => { b.x ~= E[a.x] (precision = 2) }
    }
    flow F on M {
      graph g0 = from_evidence ev
      graph g1 = g0 |> apply_rule r
      graph g2 = g0 |> prune_edges K where not exists (a:P)-[f:K]->(b:P) where false
      metric value = 3
      metric P = 2
      metric t = nodes(P) |> fold(init = 0, step = value + 1)
      metric n = nodes(P) |> where E[node.x] > P |> count()
      metric k = count_nodes(- - P)
    }
  )";
  auto tree = parser::parse_program(source);
  ASSERT_TRUE(tree.has_value());
  // Validation must pass; otherwise the folding cases below would prove nothing about valid
  // programs.
  ASSERT_TRUE(validate::validate_program_with_source(*tree, source).has_value());
  program::ProgramIR p = optimize::optimize_program(program::ProgramIR::from(*tree));
  ASSERT_EQ(p.rules.size(), 1u);
  // As with a literal comparison in the unvalidated test, prob() keeps its argument comparison
  // unevaluated.
  EXPECT_EQ(show(*p.rules[0].where_expr), "(prob((0.5 Lt 0.7)) Gt 0.5)");
  // A prune predicate cannot evaluate an exists subquery; folding it to
  // `true` would prune every edge instead of reporting it.
  EXPECT_EQ(show(only_flow(p).graphs[2].expr.as<flow::GraphExprIR::Pipeline>().transforms[0]
                     .as<flow::TransformIR::PruneEdges>().predicate),
            "not (exists(a) where false)");
  // The `value` metric (3) must not be substituted into the fold step.
  EXPECT_EQ(metric(p, "t"), "fold_nodes(label=P, init=0.0, step=(value Add 1.0))");
  // The label stays the node type; the metric of that name is read where a
  // variable is.
  EXPECT_EQ(metric(p, "n"), "count_nodes(label=P, where=(E(node.x) Gt 2.0))");
  // A label is read as written: a negated label is not one, and folding
  // must not make it one.
  EXPECT_EQ(metric(p, "k"), "count_nodes(-(-(P)))");
}

// No optimizer here: lowering to ProgramIR and converting back with to_ast must reproduce the
// parsed rule and evidence exactly. The source covers both node-reference spellings, negative
// zero, a nested exists, a rule mode and every action kind used.
TEST(SourceOptimize, LoweringThenRaisingGivesTheParsedRulesAndEvidence) {
  auto tree = parser::parse_program(R"(
    evidence ev on M {
      observe edge KNOWS(Person["a"], Person("b")) present
      observe edge KNOWS(Person["a"], Person["b"]) weight = -0.0 (precision = 2)
      observe Person["a"].x = 1.5
      choose edge KNOWS(Person["a"], Person["b"])
    }
    rule r on M {
      (a:Person)-[e:KNOWS]->(b:Person) where E[a.x] > -0.0 and not exists (b:Person)-[f:KNOWS]->(c:Person) where E[c.x] > 1 => {
        let t = E[a.x] + 1
        non_bayesian_nudge a.x to t variance = increase(factor = 2)
        b.x ~= 0.5 (precision = 2, count = 3)
        delete e confidence = high
        suppress e weight = -0.5
      }
      mode: fixpoint
    }
  )");
  ASSERT_TRUE(tree.has_value());
  program::ProgramIR p = program::ProgramIR::from(*tree);
  ASSERT_EQ(p.rules.size(), 1u);
  // There are five actions: the let, the nudge, the ~= update, the delete and the suppress.
  ASSERT_EQ(p.rules[0].actions.size(), 5u);
  EXPECT_EQ(p.rules[0].mode, "fixpoint");
  EXPECT_EQ(p.rules[0].to_ast(), tree->rules[0]);
  // The where clause is also compared as debug text, so any difference shows up as readable
  // expressions.
  EXPECT_EQ(ast::debug_string(*p.rules[0].to_ast().where_expr), ast::debug_string(*tree->rules[0].where_expr));
  ASSERT_EQ(p.evidences.size(), 1u);
  // There are four observations: two edge observations, one attribute value and one choose.
  ASSERT_EQ(p.evidences[0].observations.size(), 4u);
  EXPECT_EQ(p.evidences[0].to_ast(), tree->evidences[0]);
}

}  // namespace
}  // namespace nivorel::irtest
