// Flow-level expression evaluation: a prune predicate over many candidate
// edges and an aggregate metric over many nodes, interpreted and through
// the per-run lowering cache, in nanoseconds per evaluation (best of runs).
//
// Usage: flow_expr_bench [edges=200000] [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine/flow_exec/flow_expr_evaluator.hpp"
#include "core/engine/flow_exec/lowered_evaluator.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/parser/builders.hpp"
#include "ir/expr/expr_ir.hpp"

namespace {

using namespace nivorel;
using engine::graph::BeliefGraph;
using engine::graph::EdgeId;
using engine::graph::NodeId;

expr::ExprIR parse_expr(const std::string& source) {
  auto program = parser::parse_program("flow F on M { metric m = " + source + " }");
  if (!program) {
    std::fprintf(stderr, "does not parse: %s\n", source.c_str());
    std::exit(1);
  }
  return expr::ExprIR::from(program->flows.at(0).metrics.at(0).expr);
}

template <class F>
double best_seconds(int runs, F&& run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t edges = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 200000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  BeliefGraph g;
  const std::uint32_t nodes = std::max<std::uint32_t>(2, edges / 4);
  for (std::uint32_t i = 0; i < nodes; ++i) {
    g.add_node("P", engine::graph::AttrMap{{"x", {static_cast<double>(i % 97), 1.0}}});
  }
  for (std::uint32_t i = 0; i < edges; ++i) {
    g.add_edge(NodeId(i % nodes), NodeId((i * 7 + 1) % nodes), "T", 1.0 + i % 13, 1.0 + i % 7);
  }
  g.ensure_owned();

  const expr::ExprIR predicate = parse_expr("prob(edge) < 0.3 or (prob(edge) > 0.6 and not (prob(edge) == 0.7))");
  double sink = 0.0;
  engine::flow_exec::InterpreterFlowExprEvaluator interpreter;
  const double interpreted = best_seconds(runs, [&] {
    for (std::uint32_t i = 0; i < edges; ++i) {
      sink += *interpreter.eval_prune_predicate("F", "graph", 0, predicate, g, EdgeId(i));
    }
  });
  const double lowered = best_seconds(runs, [&] {
    engine::flow_exec::LoweredExprState state;  // one run's cache
    engine::flow_exec::LoweredExprEvaluator cache(state);
    for (std::uint32_t i = 0; i < edges; ++i) {
      sink += *cache.eval_prune_predicate("F", "graph", 0, predicate, g, EdgeId(i));
    }
  });
  std::printf("prune predicate over %u edges: interpreted %.1f ns/edge, lowered %.1f ns/edge\n", edges,
              interpreted * 1e9 / edges, lowered * 1e9 / edges);

  const expr::ExprIR metric = parse_expr(
      "(nodes(P) |> where E[node.x] > 10 |> avg(by = E[node.x] * 2)) + "
      "fold_nodes(P, order_by = E[node.x], init = 0, step = value + E[node.x])");
  const metrics::MetricRegistry registry = metrics::MetricRegistry::with_builtins();
  const metrics::MetricVariables vars;
  const double metric_s = best_seconds(runs, [&] {
    engine::flow_exec::LoweredExprState state;
    engine::flow_exec::LoweredExprEvaluator cache(state);
    sink += *cache.eval_metric_expr("F", "m", metric, g, registry, vars);
  });
  std::printf("aggregate metric over %u nodes (sum, count, sorted fold): %.1f ns/node\n", nodes,
              metric_s * 1e9 / nodes);
  std::printf("(checksum %g)\n", sink);
  return 0;
}
