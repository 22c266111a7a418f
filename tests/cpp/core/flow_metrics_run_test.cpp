// Metrics and prune predicates of whole flows: the standard road (which
// lowers hot expressions) and the builder road (which always interprets)
// give the same result, also where lowering takes over mid-run.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "flow_run_fixture.hpp"
#include "flow_run_sources.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using testing::compile;
using testing::describe;

// 120 K edges leaving P("s"): observed present, absent, or present twice in
// turn (probabilities 2/3, 1/3, 3/4), and an x value on every node.
std::string many_edges() {
  std::string out = "evidence many on M {\n";
  for (int i = 0; i < 120; ++i) {
    const std::string edge = "  observe edge K(P(\"s\"), P(\"d" + std::to_string(i) + "\")) ";
    out += edge + (i % 3 == 1 ? "absent\n" : "present\n");
    if (i % 3 == 2) out += edge + "present\n";
    out += "  observe P[\"d" + std::to_string(i) + "\"].x = " + std::to_string(i % 7) + "\n";
  }
  return out + "}\n";
}

// Nine definitions of `m`: eight of one expression (lowered at the eighth
// request), then another expression.
std::string flow_source() {
  std::string out = R"(
flow Big on M {
  graph g = from_evidence many
  graph p = g |> prune_edges K where prob(edge) < 0.5 or prob(edge) != prob(edge)
  metric k = nodes(P) |> where E[node.x] > 2 |> count()
  metric deg on g = avg_degree(P, K, min_prob = 0.5)
  metric all on g = avg_degree(P, K)
  metric deg_pruned = avg_degree(P, K)
  metric order = fold_nodes(P, order_by = -E[node.x], init = 0, step = value * 0.5 + E[node.x])
)";
  for (int i = 0; i < 8; ++i) out += "  metric m = k + 1\n";
  out += "  metric m = k * 10\n  export_metric m as \"m\"\n  export p as \"pruned\"\n}\n";
  return out;
}

TEST(FlowMetricsRun, BothRoadsAgreeWhereLoweringTakesOver) {
  auto program = compile(testing::kModel + many_edges() + flow_source());
  const EvidenceGraphBuilder builder = [&](const ast::EvidenceDef& def) {
    return evidence::build_graph_from_evidence(def, program->tree());
  };
  auto standard = run_flow(program, "Big");
  auto built = run_flow_with_builder(program, "Big", builder);
  ASSERT_TRUE(standard.has_value()) << standard.error().message;
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(describe(*standard), describe(*built));

  const FlowResult& r = *standard;
  const double k = r.metrics.at("k");
  // A single observation with the prior's precision halves the value: E[x]
  // is (i mod 7) / 2, above 2 for i mod 7 in {5, 6}: 34 of d0..d119.
  EXPECT_EQ(k, 34.0);
  EXPECT_EQ(r.metrics.at("m"), k * 10);
  EXPECT_EQ(r.metric_exports.at("m"), k * 10);
  // 121 nodes (s and d0..d119); 80 of the 120 edges have probability 2/3 or
  // 3/4, and exactly those are kept by the prune step.
  EXPECT_EQ(r.metrics.at("all"), 120.0 / 121.0);
  EXPECT_EQ(r.metrics.at("deg"), 80.0 / 121.0);
  EXPECT_EQ(r.metrics.at("deg_pruned"), 80.0 / 121.0);
}

}  // namespace
}  // namespace nivorel::engine::flow_exec
