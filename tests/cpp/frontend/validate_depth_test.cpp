// Validation walks keep their own stacks: trees far deeper than any the
// front end accepts are checked on a small thread stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frontend/validate/metric_expr_checks.hpp"
#include "frontend/validate/rule_scope.hpp"
#include "../common/small_stack.hpp"
#include "validate_fixtures.hpp"

namespace nivorel::validate {
namespace {

using namespace testing;

constexpr int kDepth = 20000;  // far beyond the front end's nesting bounds
constexpr std::size_t kSmallStack = 256 * 1024;

// These walks keep their own stacks, so every build checks them on the
// small stack.
std::string on_small_stack(const std::function<std::string()>& work) {
  return testing_support::on_small_stack(work, kSmallStack);
}

// ((((leaf op x) op x) ...) op x), `depth` levels, `leaf` at the bottom left.
ExprAst left_deep(ExprAst leaf, const ExprAst& x, BinaryOp op, int depth) {
  ExprAst e = std::move(leaf);
  for (int i = 0; i < depth; ++i) e = bin(op, std::move(e), x);
  return e;
}

ExprAst nested_calls(const char* name, ExprAst leaf, int depth) {
  ExprAst e = std::move(leaf);
  for (int i = 0; i < depth; ++i) {
    std::vector<CallArg> args;  // moved in: a braced list would copy the subtree
    args.push_back(named("k", std::move(e)));
    e = call(name, std::move(args));
  }
  return e;
}

TEST(ValidationDepth, RuleExpressions) {
  const RuleScope scope = RuleScope::from_patterns({pattern("a", "e", "b")});
  const errors::ValidationContext ctx = errors::ValidationContext::RuleWhere{"r"};
  const ExprAst chain = left_deep(var("zz"), gt(expect("a", "x"), num(1)), BinaryOp::And, kDepth);
  EXPECT_EQ(on_small_stack([&] { return message_of(validate_rule_expr(chain, scope, true, ctx, std::nullopt)); }),
            "unknown variable 'zz'");

  ExprAst unary = var("a");
  for (int i = 0; i < kDepth; ++i) unary = neg(std::move(unary));
  EXPECT_EQ(on_small_stack([&] { return message_of(validate_rule_expr(unary, scope, true, ctx, std::nullopt)); }),
            "ok");

  const ExprAst calls = nested_calls("foo", var("zz"), kDepth);
  EXPECT_EQ(on_small_stack([&] { return message_of(validate_rule_expr(calls, scope, true, ctx, std::nullopt)); }),
            "unknown variable 'zz'");

  // Nested exists: the innermost where clause sees every enclosing pattern.
  ExprAst inner = gt(expect("x0", "v"), call("prob", {pos(var("f1"))}));
  for (int i = kDepth / 10; i-- > 0;) {
    const std::string n = std::to_string(i);
    inner = ExprAst::exists(ast::PatternItem{{"x" + n, "L"}, {"f" + n, "T"}, {"y" + n, "L"}}, std::move(inner), false);
  }
  EXPECT_EQ(on_small_stack([&] { return message_of(validate_rule_expr(inner, scope, true, ctx, std::nullopt)); }),
            "ok");
}

TEST(ValidationDepth, MetricExpressionsAndPrunePredicates) {
  const errors::ValidationContext metric_ctx = errors::ValidationContext::FlowMetric{"f", "m"};
  const ExprAst where = left_deep(var("value"), gt(expect("node", "x"), num(0)), BinaryOp::Or, kDepth);
  const ExprAst metric = call("count_nodes", {named("label", var("L")), named("where", where)});
  EXPECT_EQ(on_small_stack([&] {
              return message_of(validate_metric_expr_scoped(metric, NameSet{}, MetricFlags{}, metric_ctx, std::nullopt));
            }),
            "'value' is only valid inside fold_nodes step");

  const ExprAst builders = nested_calls("count_nodes", var("L"), kDepth);  // count_nodes(k=count_nodes(...))
  EXPECT_EQ(on_small_stack([&] {
              return message_of(validate_metric_expr_scoped(builders, NameSet{}, MetricFlags{}, metric_ctx, std::nullopt));
            }),
            "count_nodes: missing 'label' argument");

  const errors::ValidationContext prune_ctx = errors::ValidationContext::PrunePredicate{"f", "g", "R"};
  const ExprAst predicate = left_deep(call("prob", {pos(var("x"))}), call("weight", {pos(var("edge"))}),
                                      BinaryOp::Add, kDepth);
  EXPECT_EQ(on_small_stack([&] { return message_of(validate_prune_predicate_with_ctx(predicate, prune_ctx, std::nullopt)); }),
            "prob(): argument must be 'edge' in prune_edges predicate");
}

}  // namespace
}  // namespace nivorel::validate
