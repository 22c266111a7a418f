// The deepest metric expressions the front end accepts run on a thread with
// a 256 KiB stack (optimized builds), interpreted and lowered, at the flow
// level and per node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/engine/program/live_metrics.hpp"
#include "frontend/parser/limits.hpp"
#include "../common/small_stack.hpp"
#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

constexpr std::size_t kDepth = parser::kMaxNestingDepth;
using testing_support::on_small_stack;

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Everything a flow does with one metric expression, on the small stack:
// the live-metric walk, the interpreter, and lowering, keying and running
// through the cache. (Parsing happens before, on the test's own stack.)
std::string all_ways(const std::string& source) {
  const expr::ExprIR e = parse_metric_ir(source);
  const BeliefGraph g = metric_graph();
  return on_small_stack([&] {
    engine::flow_exec::MetricNameSet names{"a"};
    engine::flow_exec::MetricNameSet live;
    engine::flow_exec::collect_metric_dependencies(e, names, live);
    return eval_both(e, g, {{"a", 1.0}});
  });
}

TEST(MetricDepth, DeepestExpressionsOnASmallStack) {
  const std::size_t ops = kDepth - 1;
  // Left-deep operator chains, flow level (lowered) and per node.
  EXPECT_EQ(all_ways("a" + repeat(" + 1", ops)), util::fmt_debug(kDepth));
  EXPECT_EQ(all_ways(repeat("-", ops) + "a"), "-1.0");
  EXPECT_EQ(all_ways("sum_nodes(Person, contrib = E[node.x]" + repeat(" * 1", kDepth - 4) + ")"), "15.0");
  // Folds nested in fold inits as deep as the recognizer's nesting bound
  // lets them, each level evaluating its own init.
  const std::size_t nested = kDepth - 2;
  const std::string folds = repeat("fold_nodes(Person, init = ", nested) + "a" + repeat(", step = value + 1)", nested);
  EXPECT_EQ(all_ways(folds), util::fmt_debug(1.0 + 3.0 * nested));
}

}  // namespace
}  // namespace nivorel::metrictest
