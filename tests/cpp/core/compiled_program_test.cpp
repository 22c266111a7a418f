// The compiled program: which declaration each index keeps, the optimized
// form a run reads, and reads of one shared program from several threads.
#include "core/engine/program/compiled_program.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/compile.hpp"
#include "frontend/parser/builders.hpp"
#include "ir/optimize/optimize.hpp"

namespace nivorel::engine {
namespace {

using program::ProgramIR;

// Two declarations of every name that a run looks up. The first and the
// second of each pair differ in something a test can see.
constexpr std::string_view kDuplicates = R"(
schema S { node P { x: Real } edge K { } }
schema S { node Q { y: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(mean = 0, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
belief_model M on S {
  node P { x ~ Gaussian(mean = 5, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence E on M { observe P["a"].x = 1 }
evidence E on M { observe P["a"].x = 2 observe P["b"].x = 3 }
rule r on M {
  pattern (a:P)-[e:K]->(b:P)
  where 1 + 1 > 3
  action { let t = 1 }
}
rule r on M {
  pattern (a:P)-[e:K]->(b:P)
  where 2 * 3 > 5
  action { let t = 2 + 2 }
}
rule unused on M {
  pattern (a:P)-[e:K]->(b:P)
  action { let t = 1 }
}
flow F on M {
  graph g = from_evidence E
  graph h = g |> apply_ruleset { r } |> prune_edges K where 1 > 2 |> infer_beliefs
  metric a = 2
  metric b = a * 3
}
flow F on M {
  graph only = from_evidence E
}
flow G on M {
  graph g = from_evidence E
  graph h = g |> apply_rule r
}
)";

std::shared_ptr<const CompiledProgram> compile_ok(std::string_view source) {
  auto compiled = compile_program(source);
  EXPECT_TRUE(compiled.has_value()) << compiled.error().message;
  return compiled ? *compiled : nullptr;
}

TEST(CompiledProgram, OptimizedFormIsWhatLoweringAndOptimizingGives) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const ProgramIR expected = optimize::optimize_program(ProgramIR::from(program->tree()));
  EXPECT_EQ(program->optimized().flows, expected.flows);
  EXPECT_EQ(program->optimized().rules, expected.rules);
  // Schemas, models and evidence are read in tree form: no second copy.
  EXPECT_TRUE(program->optimized().schemas.empty());
  EXPECT_TRUE(program->optimized().belief_models.empty());
  EXPECT_TRUE(program->optimized().evidences.empty());
}

TEST(CompiledProgram, FirstDeclarationIndexes) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const auto& tree = program->tree();
  EXPECT_EQ(program->first_schema("S"), &tree.schemas[0]);
  EXPECT_EQ(program->first_belief_model("M"), &tree.belief_models[0]);
  EXPECT_EQ(program->first_evidence("E"), &tree.evidences[0]);
  EXPECT_EQ(program->first_flow("F"), &tree.flows[0]);
  EXPECT_EQ(program->first_flow("G"), &tree.flows[2]);
  // The flow a run of F executes is the first F, in optimized form.
  EXPECT_EQ(program->flow_ir("F"), &program->optimized().flows[0]);
  EXPECT_EQ(program->flow_ir("G"), &program->optimized().flows[2]);
}

TEST(CompiledProgram, LastDeclarationIndexes) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const auto& tree = program->tree();
  const auto& optimized = program->optimized();
  EXPECT_EQ(program->last_evidence_def("E"), &tree.evidences[1]);

  // Both rules named r are applied, so both survive; the index keeps the second.
  ASSERT_EQ(optimized.rules.size(), 2u);
  EXPECT_EQ(program->last_rule_ir("r"), &optimized.rules[1]);
  const ast::RuleDef* raised = program->last_rule_def("r");
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(*raised, optimized.rules[1].to_ast());
  // The raised rule is the optimized one: its clauses are folded.
  EXPECT_EQ(*raised->where_expr, ast::ExprAst::boolean(true));
}

// The tree form of an applied rule is the tree's own declaration when
// folding leaves the rule as written, and the folded copy otherwise; either
// way it is what raising the optimized rule gives. Rules of one name are
// paired with their own declarations even when an unapplied rule or a
// folded one comes between.
TEST(CompiledProgram, RuleTreeFormIsSharedOnlyWhenFoldingChangesNothing) {
  constexpr std::string_view kRules = R"(
schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(mean = 0, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence E on M { observe P["a"].x = 1 }
rule kept on M { pattern (a:P)-[e:K]->(b:P) where f(1, 2.5, E(a.x)) action { let t = 1 } }
rule unused on M { pattern (a:P)-[e:K]->(b:P) action { let t = 1 } }
rule folded on M { pattern (a:P)-[e:K]->(b:P) where E(a.x) > 1 action { let t = 1 + 1 } }
rule twice on M { pattern (a:P)-[e:K]->(b:P) where 1 < 2 }
rule twice on M { pattern (a:P)-[e:K]->(b:P) where E(a.x) > 2 }
rule again on M { pattern (a:P)-[e:K]->(b:P) where E(a.x) > 3 }
rule again on M { pattern (a:P)-[e:K]->(b:P) where - - E(a.x) > 3 }
flow F on M {
  graph g = from_evidence E
  graph h = g |> apply_ruleset { kept, folded, twice, again }
}
)";
  const auto program = compile_ok(kRules);
  ASSERT_TRUE(program);
  const auto& tree = program->tree();
  struct Case {
    const char* name;
    std::optional<std::size_t> shared_with;  // position in tree().rules
  };
  const Case cases[] = {{"kept", 0}, {"folded", std::nullopt}, {"twice", 4}, {"again", std::nullopt}};
  for (const Case& c : cases) {
    const ast::RuleDef* def = program->last_rule_def(c.name);
    const rule::RuleIR* ir = program->last_rule_ir(c.name);
    ASSERT_NE(def, nullptr) << c.name;
    ASSERT_NE(ir, nullptr) << c.name;
    EXPECT_EQ(*def, ir->to_ast()) << c.name;
    if (c.shared_with) {
      EXPECT_EQ(def, &tree.rules[*c.shared_with]) << c.name;
    } else {
      for (const ast::RuleDef& r : tree.rules) EXPECT_NE(def, &r) << c.name;
    }
  }
}

TEST(CompiledProgram, MissingNamesAndUnappliedRulesAreNotFound) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  for (std::string_view name : {"", "s", "SS", "Z", "unused", "F ", "\xff"}) {
    EXPECT_EQ(program->first_schema(name), nullptr) << name;
    EXPECT_EQ(program->first_belief_model(name), nullptr) << name;
    EXPECT_EQ(program->first_evidence(name), nullptr) << name;
    EXPECT_EQ(program->first_flow(name), nullptr) << name;
    EXPECT_EQ(program->flow_ir(name), nullptr) << name;
    EXPECT_EQ(program->flow_plan(name), nullptr) << name;
    EXPECT_EQ(program->last_evidence_def(name), nullptr) << name;
    EXPECT_EQ(program->last_rule_ir(name), nullptr) << name;
    EXPECT_EQ(program->last_rule_def(name), nullptr) << name;
  }
}

TEST(CompiledProgram, FlowIsReadInItsOptimizedForm) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const flow::FlowIR* f = program->flow_ir("F");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->graphs.size(), 2u);
  // apply_ruleset { r } became apply_rule r; the constantly false prune is gone.
  const auto& pipeline = f->graphs[1].expr.as<flow::GraphExprIR::Pipeline>();
  ASSERT_EQ(pipeline.transforms.size(), 2u);
  EXPECT_EQ(pipeline.transforms[0], flow::TransformIR{flow::TransformIR::ApplyRule{"r"}});
  EXPECT_EQ(pipeline.transforms[1], flow::TransformIR{flow::TransformIR::InferBeliefs{}});
  // Constant metrics propagate within the flow.
  ASSERT_EQ(f->metrics.size(), 2u);
  EXPECT_EQ(f->metrics[1].expr, expr::ExprIR::number(6.0));
}

struct Named {
  std::string name;
};

TEST(NameIndex, KeepsTheFirstOrTheLastDeclarationByteForByte) {
  // Names differing in case or in a byte above 0x7f are distinct; among
  // equal names the first or the last position is kept, whatever lies
  // between them.
  const std::vector<Named> list = {{"f"}, {"F"}, {"\xc3\xa9"}, {"f"}, {""}, {"F"}, {"f"}, {"e\xff"}, {""}};
  struct Case {
    std::string_view name;
    std::optional<std::size_t> first, last;
  };
  const Case cases[] = {
      {"f", 0, 6}, {"F", 1, 5}, {"\xc3\xa9", 2, 2}, {"", 4, 8},
      {"e\xff", 7, 7}, {"e", std::nullopt, std::nullopt}, {"g", std::nullopt, std::nullopt},
  };
  const NameIndex first(list, KeepDeclaration::First);
  const NameIndex last(list, KeepDeclaration::Last);
  EXPECT_EQ(first.size(), 5u);
  for (const Case& c : cases) {
    EXPECT_EQ(first.find(c.name), c.first) << c.name;
    EXPECT_EQ(last.find(c.name), c.last) << c.name;
  }
  EXPECT_EQ(NameIndex(std::vector<Named>{}, KeepDeclaration::First).find(""), std::nullopt);
}

// The plan of a flow: the graph order (or its error, kept for the run), the
// rules of each step resolved to their tree form, predicates resolved,
// metrics in tree form, and the literal metrics no export needs.
TEST(CompiledProgram, FlowPlansResolveWhatARunReads) {
  const auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const flow_exec::FlowPlan* plan = program->flow_plan("F");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->flow, program->flow_ir("F"));
  EXPECT_FALSE(plan->order_error.has_value());
  EXPECT_EQ(plan->order, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(plan->graphs.size(), 2u);
  ASSERT_EQ(plan->graphs[1].steps.size(), 2u);
  EXPECT_EQ(plan->graphs[1].steps[0].rules, (std::vector<const ast::RuleDef*>{program->last_rule_def("r")}));
  ASSERT_EQ(plan->metrics.size(), 2u);
  EXPECT_EQ(plan->metrics[0].literal, 2.0);
  EXPECT_EQ(plan->metrics[1].literal, 6.0);

  constexpr std::string_view kPlans = R"(
schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(mean = 0, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence E on M { observe P["a"].x = 1 }
rule r on M { pattern (a:P)-[e:K]->(b:P) action { let t = 1 } }
flow F on M {
  graph h = g |> apply_ruleset { r, r } |> prune_edges K where prob(edge) < 0.5
  graph g = from_evidence E
  metric a = 2
  metric b on h = count_nodes(P) + a
  export_metric a as "a"
}
)";
  const auto second = compile_ok(kPlans);
  ASSERT_TRUE(second);
  const flow_exec::FlowPlan& p = *second->flow_plan("F");
  EXPECT_EQ(p.order, (std::vector<std::size_t>{1, 0}));
  const auto& steps = p.graphs[0].steps;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].rules, (std::vector<const ast::RuleDef*>(2, second->last_rule_def("r"))));
  {
    // The predicate comes resolved: prob(edge) < 0.5 for an edge of
    // probability 0.75 and one of 0.25.
    graph::BeliefGraph g;
    g.add_node("P", graph::AttrMap{});
    g.add_edge(graph::NodeId(0), graph::NodeId(0), "K", 3.0, 1.0);
    g.add_edge(graph::NodeId(0), graph::NodeId(0), "K", 1.0, 3.0);
    EXPECT_EQ(steps[1].predicate.eval(g, graph::EdgeId(0)), 0.0);
    EXPECT_EQ(steps[1].predicate.eval(g, graph::EdgeId(1)), 1.0);
  }
  // `a` is exported, so live: evaluated, not taken as a literal.
  EXPECT_FALSE(p.metrics[0].literal.has_value());
  EXPECT_EQ(p.metrics[0].expr, ast::ExprAst::number(2.0));
  EXPECT_EQ(p.metrics[1].expr, p.flow->metrics[1].expr.to_ast());
}

TEST(CompiledProgram, PlanKeepsTheOrderingErrorForTheRun) {
  auto tree = parser::parse_program("flow F on M { graph p = q |> infer_beliefs graph q = p |> infer_beliefs }");
  ASSERT_TRUE(tree.has_value());
  const auto program = CompiledProgram::build(std::move(*tree));
  const flow_exec::FlowPlan* plan = program->flow_plan("F");
  ASSERT_NE(plan, nullptr);
  ASSERT_TRUE(plan->order_error.has_value());
  EXPECT_EQ(*plan->order_error,
            errors::ExecError::internal("unable to resolve graph execution order in flow 'F'; unresolved: p, q"));
  EXPECT_TRUE(plan->order.empty());
}

TEST(CompiledProgram, EmptyProgram) {
  const auto program = compile_ok("");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->optimized(), ProgramIR{});
  EXPECT_EQ(program->flow_ir("F"), nullptr);
  EXPECT_EQ(program->last_rule_def("r"), nullptr);
}

// Part of the thread-sanitizer run: one program shared by several threads
// that read every index while the creating thread drops its reference.
TEST(CompiledProgramThreads, SharedProgramIsReadFromSeveralThreads) {
  auto program = compile_ok(kDuplicates);
  ASSERT_TRUE(program);
  const ProgramIR expected = program->optimized();
  const flow_exec::FlowPlan* plan = program->flow_plan("G");
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([shared = program, &expected, plan, &count = mismatches[t]] {
      for (int round = 0; round < 200; ++round) {
        const auto& tree = shared->tree();
        count += shared->first_flow("F") != &tree.flows[0];
        count += shared->first_evidence("E") != &tree.evidences[0];
        count += shared->last_evidence_def("E") != &tree.evidences[1];
        count += shared->last_rule_ir("r") != &shared->optimized().rules[1];
        count += shared->last_rule_def("r") == nullptr;
        count += shared->flow_ir("G") == nullptr;
        count += shared->flow_plan("G") != plan;
        count += !(shared->optimized() == expected);
      }
    });
  }
  program.reset();
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace nivorel::engine
