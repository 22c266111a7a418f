// Flow benchmark: a complete flow over evidence of 10^5 nodes and 5 x 10^5
// edges (a rule, belief propagation, pruning, model selection between two
// candidates, metrics), run from C++. Each stage is first timed on its own,
// on the graphs the flow would hand it, then the whole flow is run through
// run_flow. Prints seconds and edges per second per stage, and the peak
// resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <random>
#include <type_traits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/apply_transform.hpp"
#include "core/engine/flow_exec/evidence_graph.hpp"
#include "core/engine/flow_exec/flow_metrics.hpp"
#include "core/engine/flow_exec/pruned_graph.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "core/engine/flow_exec/select_model.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "frontend/parser/builders.hpp"

namespace {

using namespace nivorel;
using engine::flow_exec::FlowResult;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kEdges = 500'000;

const char* kSource = R"(
schema S {
  node P { x: Real }
  edge K { }
}
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence big on M { }
rule lift on M { (a:P)-[e:K]->(b:P) where prob(e) > 0.5 => { non_bayesian_nudge b.x to 1 } }
flow Bench on M {
  graph g0 = from_evidence big
  graph g1 = g0 |> apply_rule lift
  graph g2 = g1 |> infer_beliefs
  graph g3 = g2 |> prune_edges K where prob(edge) < 0.3
  graph best = select_model { g1, g2 } by edge_aic
  metric n on g3 = nodes(P) |> count()
  metric total on best = nodes(P) |> sum(by = E[node.x])
  export best as "best"
  export_metric total as "total"
}
)";

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Unique random edges between random nodes; each observed present or
// absent (one or two times), plus one attribute observation per 10 nodes.
void fill_evidence(ast::EvidenceDef& ev) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<std::size_t> node(0, kNodes - 1);
  auto ref = [](std::size_t i) { return ast::NodeRef{"P", "n" + std::to_string(i)}; };
  std::unordered_set<std::uint64_t> seen;
  ev.observations.reserve(kEdges + kNodes / 10);
  while (seen.size() < kEdges) {
    std::size_t a = node(rng), b = node(rng);
    if (a == b || !seen.insert(a * kNodes + b).second) continue;
    auto mode = (rng() % 3 == 0) ? ast::EvidenceMode::Absent : ast::EvidenceMode::Present;
    ev.observations.emplace_back(ast::ObserveStmt::Edge{"K", ref(a), ref(b), mode});
  }
  for (std::size_t i = 0; i < kNodes; i += 10)
    ev.observations.emplace_back(
        ast::ObserveStmt::Attribute{ref(i), "x", static_cast<double>(i % 7), std::nullopt});
}

template <class F>
auto timed(const char* stage, std::size_t edges, F&& f) {
  auto t0 = Clock::now();
  auto out = f();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!out.has_value()) {
    std::printf("%-18s FAILED: %s\n", stage, out.error().message.c_str());
    std::exit(1);
  }
  std::printf("%-18s %8.3f s  %10.2f M edges/s  (%zu edges)\n", stage, s,
              static_cast<double>(edges) / s / 1e6, edges);
  if constexpr (!std::is_void_v<typename decltype(out)::value_type>) return std::move(*out);
}

}  // namespace

int main() {
  auto tree = parser::parse_program(kSource);
  if (!tree.has_value()) return 1;
  fill_evidence(tree->evidences[0]);
  auto program = engine::CompiledProgram::build(std::move(*tree));
  const engine::flow_exec::FlowPlan& plan = *program->flow_plan("Bench");
  const flow::FlowIR& flow = *plan.flow;
  std::printf("evidence: %zu nodes, %zu edges; peak RSS after compile %.0f MiB\n", kNodes, kEdges,
              peak_rss_mib());

  // ---- stages one by one, each on the graph the flow would hand it ----
  using namespace engine::flow_exec;
  FlowResult result;
  auto first_step = [&](std::string_view graph_name) -> const StepPlan& {
    for (const auto& g : plan.graphs)
      if (g.def->name == graph_name) return g.steps.at(0);
    std::abort();
  };
  auto edges_of = [](const engine::graph::BeliefGraph& g) {
    std::size_t n = g.base().edge_count();
    for (const auto& d : g.deltas()) n += d.get_if<engine::graph::GraphDelta::EdgeInsert>() ? 1 : 0;
    return n;
  };
  ApplyContext context{{}, flow.name, "g1", result, 0};
  auto transform = [&](const char* stage, std::string_view graph_name,
                       const engine::graph::BeliefGraph& input) {
    context.graph_name = graph_name;
    return timed(stage, edges_of(input), [&] {
      return apply_transform(first_step(graph_name), input, context);
    });
  };

  auto g0 = timed("evidence", kEdges, [&] { return build_program_evidence_graph("big", *program); });
  auto g1 = transform("apply_rule", "g1", g0);
  auto g2 = transform("infer_beliefs", "g2", g1);
  auto g3 = transform("prune_edges", "g3", g2);
  std::printf("%-18s kept %zu of %zu edges\n", "", edges_of(g3), edges_of(g2));
  {
    // The two halves of the step without the predicate: splitting by type,
    // and rebuilding with every edge kept.
    auto t0 = Clock::now();
    auto split = classify_edges(g2, "K");
    double classify_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::ranges::sort(split.candidates);
    t0 = Clock::now();
    auto rebuilt = rebuild_pruned_graph(g2, split.candidates);
    double rebuild_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!rebuilt.has_value()) return 1;
    std::printf("%-18s classify %.3f s, rebuild %.3f s\n", "", classify_s, rebuild_s);
  }
  result.graphs.insert_or_assign("g2", g2);
  result.graphs.insert_or_assign("g3", g3);
  result.graphs.insert_or_assign("g1", g1);
  const std::vector<std::string> candidates = {"g1", "g2"};
  auto best = timed("select_model", edges_of(g1) + edges_of(g2), [&] {
    return select_model_graph(candidates, ast::ModelSelectionCriterion::EdgeAic, result.graphs);
  });
  result.graphs.insert_or_assign("best", best);
  timed("metrics", edges_of(best), [&] { return evaluate_metrics(plan, nullptr, result, program->metric_registry()); });
  std::printf("%-18s (2 metrics over %zu nodes)\n", "", kNodes);

  // ---- the whole flow through the driver ----
  auto whole = timed("whole run_flow", kEdges, [&] { return run_flow(program, "Bench"); });
  std::printf("total metric = %g, exported graphs = %zu\n", whole.metric_exports.at("total"),
              whole.exports.size());
  std::printf("peak RSS %.0f MiB\n", peak_rss_mib());
  return 0;
}
