// Cost of what every flow run does before it starts: lowering the whole
// program tree, optimizing it, and raising the rules a flow applies.
#include <chrono>
#include <cstdio>
#include <string>

#include "frontend/ast/ast.hpp"
#include "ir/optimize/optimize.hpp"
#include "ir/program/program_ir.hpp"

using namespace nivorel;
using ast::BinaryOp;
using ast::CallArg;
using ast::ExprAst;

namespace {

// E[a.x] * 2 + 1 > 3 and prob(a.x > 0.5) ..., about `terms` comparisons deep.
ExprAst where_clause(int terms) {
  // Left-nested from a literal true: for two terms the result is (true and c0) and c1, where ci is
  // E[a.x] * 2 + (i - 1) > 3.
  ExprAst e = ExprAst::boolean(true);
  for (int i = 0; i < terms; ++i) {
    ExprAst lhs = ExprAst::binary(
        BinaryOp::Add,
        ExprAst::binary(BinaryOp::Mul, ExprAst::call("E", {CallArg::positional(ExprAst::field(ExprAst::var("a"), "x"))}),
                        ExprAst::number(2)),
        ExprAst::binary(BinaryOp::Sub, ExprAst::number(i), ExprAst::number(1)));
    e = ExprAst::binary(BinaryOp::And, std::move(e), ExprAst::binary(BinaryOp::Gt, std::move(lhs), ExprAst::number(3)));
  }
  return e;
}

// Each rule matches a:P -e:K-> b:P, with an 8-term where clause and four lets of 2-term
// expressions. Each flow builds g1..g4 from g0 through apply_rule, infer_beliefs and prune_edges.
// `rules` must be positive because the rule index is (f * 7 + g) % rules; with f = 1, g = 2 and 10
// rules, that gives rule9.
ast::ProgramAst make_program(int rules, int flows) {
  ast::ProgramAst p;
  for (int r = 0; r < rules; ++r) {
    ast::RuleDef rule;
    rule.name = "rule" + std::to_string(r);
    rule.on_model = "M";
    rule.patterns.push_back(ast::PatternItem{{"a", "P"}, {"e", "K"}, {"b", "P"}});
    rule.where_expr = where_clause(8);
    for (int k = 0; k < 4; ++k) {
      rule.actions.push_back(ast::ActionStmt::Let{"t" + std::to_string(k), where_clause(2)});
    }
    p.rules.push_back(std::move(rule));
  }
  for (int f = 0; f < flows; ++f) {
    ast::FlowDef flow;
    flow.name = "flow" + std::to_string(f);
    flow.on_model = "M";
    flow.graphs.push_back(ast::GraphDef{"g0", ast::GraphExpr::FromEvidence{"ev"}});
    for (int g = 1; g <= 4; ++g) {
      std::vector<std::string> ruleset{"rule" + std::to_string((f * 7 + g) % rules)};
      ExprAst predicate =
          ExprAst::binary(BinaryOp::Lt, ExprAst::call("prob", {CallArg::positional(ExprAst::var("edge"))}),
                          ExprAst::binary(BinaryOp::Div, ExprAst::number(1), ExprAst::number(10)));
      std::vector<ast::Transform> ts{ast::Transform::ApplyRuleset{std::move(ruleset)}, ast::Transform::InferBeliefs{},
                                     ast::Transform::PruneEdges{"K", std::move(predicate)}};
      flow.graphs.push_back(ast::GraphDef{"g" + std::to_string(g), ast::GraphExpr::Pipeline{"g0", std::move(ts)}});
    }
    for (int m = 0; m < 10; ++m) {
      // m0 is 2 and each later metric adds count_nodes(label = P) to the one before, a chain of
      // ten.
      ExprAst e = m == 0 ? ExprAst::number(2)
                         : ExprAst::binary(BinaryOp::Add, ExprAst::var("m" + std::to_string(m - 1)),
                                           ExprAst::call("count_nodes", {CallArg::named("label", ExprAst::var("P"))}));
      flow.metrics.push_back(ast::MetricDef{"m" + std::to_string(m), std::nullopt, std::move(e)});
    }
    p.flows.push_back(std::move(flow));
  }
  return p;
}

// Wall-clock mean in microseconds over `reps` calls.
template <class F>
double micros_per_call(int reps, F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
  return d.count() / reps;
}

}  // namespace

int main() {
  for (auto [rules, flows] : {std::pair{10, 2}, std::pair{100, 10}, std::pair{1000, 50}}) {
    ast::ProgramAst tree = make_program(rules, flows);
    // Fewer repetitions for the 1000-rule program keep its run time in bounds.
    int reps = rules >= 1000 ? 20 : 200;
    // Each result is written to a volatile, so the compiler cannot skip the calls being timed.
    volatile std::size_t sink = 0;
    double lower = micros_per_call(reps, [&] { sink = program::ProgramIR::from(tree).rules.size(); });
    // Lowered once outside the timing, so the optimize figure covers optimization alone; `opt`
    // does the same for raising.
    program::ProgramIR ir = program::ProgramIR::from(tree);
    double optimize = micros_per_call(reps, [&] { sink = optimize::optimize_program(ir).rules.size(); });
    program::ProgramIR opt = optimize::optimize_program(ir);
    double raise = micros_per_call(reps, [&] {
      // Each timed call raises every kept rule back to a tree.
      for (const auto& r : opt.rules) sink = r.to_ast().actions.size();
    });
    std::printf("rules %5d flows %3d: lower %9.1f us, optimize %9.1f us (%zu rules kept), raise kept rules %8.1f us\n",
                rules, flows, lower, optimize, opt.rules.size(), raise);
  }
  return 0;
}
