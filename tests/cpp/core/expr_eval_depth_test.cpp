// Resolution and evaluation recurse once per tree level: the deepest trees
// the builder accepts resolve and evaluate on a small thread stack, through
// operators and through built-ins that evaluate their own arguments, in the
// resolved form and in the reference walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/small_stack.hpp"
#include "reference/reference_rule_context.hpp"
#include "resolved_rule_support.hpp"
#include "frontend/parser/expr_depth.hpp"

namespace nivorel::engine::testing {
namespace {

using ast::CallArg;
using ast::ExprAst;
using graph::NodeId;

// `depth` tree levels: fn(A, name = fn(A, name = ... leaf)) with `extra`
// positional arguments after A.
ExprAst nested(const char* fn, const char* name, std::vector<ExprAst> extra, ExprAst leaf,
               std::size_t depth) {
  // The leaf is the innermost level and the loop wraps it depth - 1 times, so depth 3 gives fn(A,
  // name = fn(A, name = leaf)), with the extras placed before each named argument.
  ExprAst e = std::move(leaf);
  for (std::size_t i = 1; i < depth; ++i) {
    std::vector<CallArg> args;
    // Extras are copied at every level because each level needs its own subtrees.
    for (const ExprAst& x : extra) args.push_back(CallArg::positional(x));
    args.push_back(CallArg::named(name, std::move(e)));
    e = ExprAst::call(fn, std::move(args));
  }
  return e;
}

// Evaluates on a one-node graph whose node 0 has attribute x and a self-loop edge 0 of type t,
// binding A to that node and e to that edge; std::to_string prints six decimals, hence expected
// strings like "value 1.000000".
std::string evaluate(const ExprAst& e) {
  graph::BeliefGraph g;
  g.add_node("N", graph::AttrMap{{"x", {1.0, 1.0}}});
  g.add_edge(NodeId(0), NodeId(0), "t", 1.0, 1.0);
  const rule_exec::NodeBinding nodes[] = {{"A", NodeId(0)}};
  const rule_exec::EdgeBinding edges[] = {{"e", graph::EdgeId(0)}};
  rule_exec::RuleExprContext ctx(nodes, edges, {}, {});
  auto text = [](const errors::ExecResult<double>& r) {
    return r ? "value " + std::to_string(*r) : "error " + r.error().message;
  };
  const std::string reference = text(expr_eval::eval_expr_core(e, g, ctx));
  const std::string resolved = text(testing::eval_resolved(e, nodes, edges, {}, {}, g));
  // Gives one string when the reference walk and the resolved form agree, and both otherwise, so a
  // disagreement fails the comparison and shows each side.
  return reference == resolved ? resolved : "reference " + reference + ", resolved " + resolved;
}

TEST(EvaluationDepth, DeepestTreesOnASmallStack) {
  // The builder's depth limit, so each tree is as deep as any the parser admits.
  const std::size_t depth = parser::kMaxExprDepth;
  struct Case {
    const char* what;
    ExprAst expr;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    ExprAst chain = ExprAst::number(1.0);
    for (std::size_t i = 1; i < depth; ++i) {
      chain = ExprAst::binary(ast::BinaryOp::Add, std::move(chain), ExprAst::number(1.0));
    }
    // A left-deep sum of depth ones, so the value equals depth.
    cases.push_back({"operator chain", std::move(chain), "value " + std::to_string(double(depth))});
  }
  {
    ExprAst neg = ExprAst::number(2.0);
    for (std::size_t i = 1; i < depth; ++i) neg = ExprAst::unary(ast::UnaryOp::Neg, std::move(neg));
    cases.push_back({"prefix chain", std::move(neg), "value -2.000000"});  // 255 negations
  }
  cases.push_back({"degree in degree", nested("degree", "min_prob", {ExprAst::var("A")}, ExprAst::number(0.0), depth),
                   "value 1.000000"});
  cases.push_back({"winner epsilon", nested("winner", "epsilon", {ExprAst::var("A"), ExprAst::var("t")},
                                            ExprAst::number(0.01), depth),
                   "value -1.000000"});
  cases.push_back({"credible p", nested("credible", "p", {ExprAst::var("e")}, ExprAst::number(0.5), depth),
                   "value 1.000000"});
  // 0.841345 is norm_cdf(1.0) to six places.
  cases.push_back({"prob_correlated rho",
                   nested("prob_correlated", "rho",
                          {ExprAst::binary(ast::BinaryOp::Gt, ExprAst::field(ExprAst::var("A"), "x"),
                                           ExprAst::number(0.0))},
                          ExprAst::number(0.0), depth),
                   "value 0.841345"});
  for (const Case& c : cases) {
    // Running on the small stack tests the per-level recursion at full depth where stack space is
    // short.
    EXPECT_EQ(testing_support::on_small_stack([&] { return evaluate(c.expr); }), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace nivorel::engine::testing
