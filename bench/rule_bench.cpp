// Rule engine benchmark, one core:
//  (a) a one-pattern for_each rule `where prob(e) > 0.5` with a nudge, over
//      10^6 edges: edges per second for the whole pass;
//  (b) a two-pattern path join (a)-[A]->(b)-[B]->(c) with a where clause on
//      a random graph of 10^5 nodes and mean out-degree 10 (5 A and 5 B edges
//      per node, about 2.5 million matches): matches per second for the
//      matching phase, and for a whole pass with one action per match.
//  (c) (only when asked for) the path join of bench/api_bench.py: a where
//      clause over three variables, asked for every join result, and a soft
//      update per match.
// Prints one "name value" line per figure (rule_bench_compare.py reads them).
// Arguments: [nodes] [out-degree per type] [seed] [a|b|c|all].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/engine/rule_exec/pass/rule_pass.hpp"
#include "core/parse_and_validate.hpp"
#include "support/rule_matches.hpp"

namespace {

using nivorel::engine::graph::AttrMap;
using nivorel::engine::graph::BeliefGraph;
using nivorel::engine::graph::GaussianPosterior;
using nivorel::engine::graph::NodeId;
namespace rule_exec = nivorel::engine::rule_exec;

constexpr const char* kPrelude =
    "schema S { node N { x: Real } edge A { } edge B { } }\n"
    "belief_model M on S { node N { x ~ Gaussian(mean = 0, precision = 1) }\n"
    "  edge A { exist ~ Bernoulli(prior = 0.5) } edge B { exist ~ Bernoulli(prior = 0.5) } }\n";

nivorel::ast::RuleDef rule(const std::string& text) {
  auto program = nivorel::parse_and_validate(std::string(kPrelude) + text);
  if (!program) {
    std::fprintf(stderr, "rule does not compile: %s\n", program.error().message.c_str());
    std::exit(1);
  }
  return program->rules[0];
}

// `nodes` nodes labelled N with x uniform in [0, 1); `a_edges` A and
// `b_edges` B edges out of every node to uniform destinations, with Beta
// parameters so that about half have probability above 0.5.
BeliefGraph random_graph(std::uint32_t nodes, std::uint32_t a_edges, std::uint32_t b_edges,
                         std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  BeliefGraph g;
  for (std::uint32_t i = 0; i < nodes; ++i) g.add_node("N", AttrMap{{"x", GaussianPosterior{unit(rng), 1.0}}});
  for (std::uint32_t i = 0; i < nodes; ++i) {
    for (const char* type : {"A", "B"}) {
      const std::uint32_t count = *type == 'A' ? a_edges : b_edges;
      for (std::uint32_t k = 0; k < count; ++k) {
        double alpha = 1.0 + 4.0 * unit(rng);
        g.add_edge(NodeId(i), NodeId(static_cast<std::uint32_t>(rng() % nodes)), type, alpha,
                   1.0 + 4.0 * unit(rng));
      }
    }
  }
  g.ensure_owned();
  return g;
}

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t nodes = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 100000;
  const std::uint32_t per_type = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 5;
  const std::uint32_t seed = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1;
  const std::string part = argc > 4 ? argv[4] : "all";

  // (a) one pattern over 10^6 edges.
  if (part != "b" && part != "c") {
    // 10^6 A edges: ten out of each of 10^5 nodes.
    BeliefGraph g = random_graph(nodes, 10, 0, seed);
    nivorel::ast::RuleDef r = rule(
        "rule nudge on M { (a:N)-[e:A]->(b:N) where prob(e) > 0.5 => "
        "{ non_bayesian_nudge b.x to E[b.x] * 0.5 } }");
    std::size_t matched = 0;
    const std::size_t edges = g.base().edge_count();
    double match_s = best_seconds(3, [&] {
      auto m = rule_exec::testing::find_rule_matches(g, r, {});
      if (!m) std::exit(2);
      matched = m->size();
    });
    double s = best_seconds(3, [&] {
      auto out = rule_exec::run_rule_with_globals_audit(g, r, {});
      if (!out) std::exit(2);
    });
    std::printf("for_each_edges %zu\nfor_each_matches %zu\nfor_each_match_seconds %.4f\n"
                "for_each_seconds %.4f\nfor_each_edges_per_sec %.0f\n",
                edges, matched, match_s, s, static_cast<double>(edges) / s);
  }
  if (part == "a") return 0;
  // (c) the path join with a where clause over three variables (asked for
  // every join result) and a soft update: the rule of the API benchmark.
  if (part == "c") {
    BeliefGraph g = random_graph(nodes, per_type, per_type, seed);
    nivorel::ast::RuleDef path = rule(
        "rule path on M { pattern (a:N)-[e1:A]->(b:N), (b:N)-[e2:B]->(c:N) "
        "where prob(e1) > 0.5 and E[a.x] < E[c.x] action { c.x ~= E[a.x] precision = 1 } }");
    std::size_t matches = 0;
    double match_s = best_seconds(5, [&] {
      auto m = rule_exec::testing::find_rule_matches(g, path, {});
      if (!m) std::exit(5);
      matches = m->size();
    });
    double pass_s = best_seconds(5, [&] {
      auto out = rule_exec::run_rule_with_globals_audit(g, path, {});
      if (!out) std::exit(6);
    });
    std::printf("where3_matches %zu\nwhere3_match_seconds %.4f\nwhere3_pass_seconds %.4f\n", matches,
                match_s, pass_s);
    return 0;
  }
  // (b) the path join.
  BeliefGraph g = random_graph(nodes, per_type, per_type, seed);
  nivorel::ast::RuleDef join = rule(
      "rule path on M { pattern (a:N)-[e1:A]->(b:N), (b:N)-[e2:B]->(c:N) "
      "where E[c.x] >= 0 action { delete e1 } }");
  std::size_t matches = 0;
  double match_s = best_seconds(3, [&] {
    auto m = rule_exec::testing::find_rule_matches(g, join, {});
    if (!m) std::exit(3);
    matches = m->size();
  });
  std::printf("join_nodes %u\njoin_edges %zu\njoin_matches %zu\njoin_match_seconds %.4f\n"
              "join_matches_per_sec %.0f\n",
              nodes, g.base().edge_count(), matches, match_s, static_cast<double>(matches) / match_s);
  double pass_s = best_seconds(1, [&] {
    auto out = rule_exec::run_rule_with_globals_audit(g, join, {});
    if (!out) std::exit(4);
  });
  std::printf("join_pass_seconds %.4f\njoin_pass_matches_per_sec %.0f\n", pass_s,
              static_cast<double>(matches) / pass_s);
  return 0;
}
