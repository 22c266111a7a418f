// Flow-level expressions over graphs of 10^4, 10^5 and 10^6 nodes (two
// edges per node): a prune_edges step (the predicate alone, then the whole
// step with splitting and rebuilding) and node metrics, evaluated as a run
// evaluates them. CPU time, best of runs.
//
// Usage: flow_expr_bench [runs=5] [largest nodes=1000000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/engine/expr_eval/prune_predicate.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "frontend/parser/builders.hpp"

namespace {

using namespace nivorel;
using engine::graph::BeliefGraph;
using engine::graph::EdgeId;
using engine::graph::NodeId;

// Wraps the expression text in a one-metric flow so the program parser can be reused, then takes
// the expression back from the first metric of the first flow. Text that does not parse ends the
// process with status 1, so callers always get a parsed expression.
ast::ExprAst parse_expr(const std::string& source) {
  auto program = parser::parse_program("flow F on M { metric m = " + source + " }");
  if (!program) {
    std::fprintf(stderr, "does not parse: %s\n", source.c_str());
    std::exit(1);
  }
  return program->flows.at(0).metrics.at(0).expr;
}

// CPU time of the whole process rather than wall time, so time spent waiting on a busy machine is
// not counted.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps the smallest CPU time over `runs` calls. With `runs` of zero or less the loop never runs
// and 1e300 comes back.
template <class F>
double best_seconds(int runs, F&& run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double t0 = cpu_seconds();
    run();
    best = std::min(best, cpu_seconds() - t0);
  }
  return best;
}

// Every node is a P whose x mean is i % 97, so the values 0..96 repeat. Edge i goes from i % nodes
// to (i * 7 + 1) % nodes; with 10000 nodes, edge 10000 goes from node 0 to node 70001 % 10000 = 1.
// The final ensure_owned compacts the graph before it is returned, so timings start with no
// pending changes.
BeliefGraph make_graph(std::uint32_t nodes) {
  BeliefGraph g;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    g.add_node("P", engine::graph::AttrMap{{"x", {static_cast<double>(i % 97), 1.0}}, {"y", {1.0, 2.0}}});
  }
  for (std::uint32_t i = 0; i < 2 * nodes; ++i) {
    g.add_edge(NodeId(i % nodes), NodeId((i * 7 + 1) % nodes), "T", 1.0 + i % 13, 1.0 + i % 7);
  }
  g.ensure_owned();
  return g;
}

void fail(const engine::errors::ExecError& e) {
  std::fprintf(stderr, "failed: %s\n", e.message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and then every timing reads 1e300. A largest value
  // below 10000 prints the header and no rows.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::uint32_t largest = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1000000;

  const ast::ExprAst predicate = parse_expr("prob(edge) < 0.3");
  const flow::TransformIR::PruneEdges step{"T", expr::ExprIR::from(predicate)};
  const ast::ExprAst sum = parse_expr("nodes(P) |> sum(by = E[node.x])");
  const ast::ExprAst filtered = parse_expr("nodes(P) |> where E[node.x] > 10 |> sum(by = E[node.x] * 2)");
  const ast::ExprAst count = parse_expr("nodes(P) |> count()");
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  const engine::metrics::MetricVariables vars;

  std::printf("%9s %10s %10s %12s %10s %10s %10s\n", "nodes", "pred ns/e", "prune ns/e", "prune Me/s",
              "count ns/n", "sum Mev/s", "where Mev/s");
  // Every evaluated value is added here and the total is printed at the end, so the compiler
  // cannot drop the timed work.
  double sink = 0.0;
  for (std::uint32_t nodes = 10000; nodes <= largest; nodes *= 10) {
    const BeliefGraph g = make_graph(nodes);
    const std::uint32_t edges = 2 * nodes;
    // The predicate is resolved outside both timed lambdas, so its setup cost is left out of the
    // per-edge figures.
    const engine::expr_eval::PrunePredicate resolved(predicate);  // once per step, as the plan does
    const double pred_s = best_seconds(runs, [&] {
      for (std::uint32_t i = 0; i < edges; ++i) {
        auto v = resolved.eval(g, EdgeId(i));
        if (!v) fail(v.error());
        sink += *v;
      }
    });
    const double prune_s = best_seconds(runs, [&] {
      auto pruned = engine::flow_exec::prune_edges(step, resolved, g);
      if (!pruned) fail(pruned.error());
      sink += static_cast<double>(pruned->base().edge_count());
    });
    auto metric = [&](const ast::ExprAst& e) {
      return best_seconds(runs, [&] {
        auto v = engine::metrics::eval_metric_expr(e, g, registry, vars);
        if (!v) fail(v.error());
        sink += *v;
      });
    };
    const double count_s = metric(count);
    const double sum_s = metric(sum);
    // where on every node, then the contribution on the nodes it keeps.
    std::uint32_t kept = 0;
    // Counts the nodes whose x mean (i % 97) passes the where filter; 86 of every 97 consecutive
    // nodes (values 11..96) are kept. The where throughput counts every node tested plus each kept
    // node once more for its contribution.
    for (std::uint32_t i = 0; i < nodes; ++i) kept += (i % 97) > 10 ? 1 : 0;
    const double where_s = metric(filtered);
    // Columns: ns per edge for the predicate and for the whole prune step, million edges/s for
    // prune, ns per node for count, and million node evaluations/s for sum and for where.
    std::printf("%9u %10.1f %10.1f %12.2f %10.1f %10.2f %10.2f\n", nodes, pred_s * 1e9 / edges,
                prune_s * 1e9 / edges, edges / prune_s / 1e6, count_s * 1e9 / nodes, nodes / sum_s / 1e6,
                (nodes + kept) / where_s / 1e6);
  }
  std::printf("(checksum %g)\n", sink);
  return 0;
}
