// Runs belief propagation on random graphs and configurations and writes
// every case, inputs and results, as text with exact hexadecimal floats
// (printf "%a"). bp_reference.py recomputes each case with a plain
// transcription of the algorithm and compares the bits.
//
//   bp_reference_dump [cases]     writes the cases to standard output
//   bp_reference_dump --no-python exits 77 (CTest: skipped, no interpreter)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/engine/belief_propagation/loopy_bp.hpp"

namespace {

using namespace nivorel::engine;
using graph::BeliefGraph;
using graph::CompetingGroupId;
using graph::EdgeId;
using graph::NodeId;

struct Rng {
  std::mt19937_64 gen;
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1.0p-53);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }
};

// A Beta parameter from a mix of ordinary, tiny (below the 0.01 floor),
// whole and very large values.
double beta_param(Rng& rng) {
  switch (rng.below(6)) {
    case 0: return rng.uniform(0.001, 0.02);
    case 1: return static_cast<double>(1 + rng.below(9));
    case 2: return rng.uniform(1e3, 1e6);
    default: return rng.uniform(0.3, 12.0);
  }
}

belief_propagation::LoopyBpConfig random_config(Rng& rng) {
  belief_propagation::LoopyBpConfig c;
  if (rng.chance(0.4)) return c;
  c.max_iterations = 1 + rng.below(60);
  c.damping = rng.chance(0.2) ? 0.0 : rng.uniform(0.0, 0.95);
  c.convergence_tolerance = rng.chance(0.3) ? 1e-5 : std::pow(10.0, rng.uniform(-14.0, -1.0));
  switch (rng.below(5)) {
    case 0: c.coupling_strength = 0.0; break;
    case 1: c.coupling_strength = rng.uniform(-3.0, 3.0); break;
    case 2: c.coupling_strength = (rng.chance(0.5) ? -1.0 : 1.0) * rng.uniform(5.0, 60.0); break;
    default: c.coupling_strength = rng.uniform(0.05, 2.0); break;
  }
  return c;
}

// Independent edges of up to three types (some parallel, some hubs), a few
// competing edges, edge ids in shuffled order, and sometimes pending
// observations that propagation has to see.
BeliefGraph random_graph(Rng& rng) {
  bool big = rng.chance(0.15);
  std::uint32_t nodes = big ? 50 + rng.below(150) : 2 + rng.below(11);
  std::uint32_t edges = big ? nodes * (1 + rng.below(4)) : rng.below(3 * nodes + 2);
  std::uint32_t types = 1 + rng.below(3);
  std::uint32_t hub = rng.below(nodes);
  double hub_share = big ? 0.01 : 0.2;  // keeps the transcription's O(g^3) sweeps short
  const char* type_names[] = {"a", "b", "c"};

  BeliefGraph g;
  for (std::uint32_t i = 0; i < nodes; ++i) g.add_node("N", {});
  std::vector<std::uint32_t> ids(edges);
  std::iota(ids.begin(), ids.end(), 0u);
  if (rng.chance(0.5)) std::shuffle(ids.begin(), ids.end(), rng.gen);
  std::uint32_t groups = 0;
  for (std::uint32_t k = 0; k < edges; ++k) {
    std::uint32_t src = rng.chance(hub_share) ? hub : rng.below(nodes);
    std::uint32_t dst = rng.chance(hub_share) ? hub : rng.below(nodes);
    auto type = graph::make_shared_str(type_names[rng.below(types)]);
    graph::EdgePosterior post = graph::EdgePosterior::independent(beta_param(rng), beta_param(rng));
    if (rng.chance(0.1)) {
      auto dirichlet = graph::DirichletPosterior::make(std::vector<double>{1.0});
      auto group = graph::CompetingEdgeGroup::make(CompetingGroupId(groups), NodeId(src), *type,
                                                   {NodeId(dst)}, std::move(*dirichlet));
      g.competing_groups_mut().insert_or_assign(std::move(*group));
      post = graph::EdgePosterior::competing(CompetingGroupId(groups++), 0);
    }
    g.insert_edge(graph::EdgeData{post, type, EdgeId(ids[k]), NodeId(src), NodeId(dst)});
    // A second edge with the same ends and type now and then.
    if (rng.chance(0.05) && k + 1 < edges) {
      ++k;
      g.insert_edge(graph::EdgeData{graph::EdgePosterior::independent(beta_param(rng), 1.0), type,
                                    EdgeId(ids[k]), NodeId(src), NodeId(dst)});
    }
  }
  g.ensure_owned();
  if (edges > 0 && rng.chance(0.3)) {
    for (int i = 0; i < 3; ++i) (void)g.observe_edge(EdgeId(rng.below(edges)), rng.chance(0.5));
  }
  return g;
}

void dump_case(int index, const BeliefGraph& g, const belief_propagation::LoopyBpConfig& c) {
  std::printf("case %d\nconfig %zu %a %a %a\n", index, c.max_iterations, c.damping,
              c.convergence_tolerance, c.coupling_strength);
  BeliefGraph view = g;
  view.ensure_owned();
  const graph::BeliefGraphInner& base = view.base();
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    graph::EdgeView e = base.edge_at(pos);
    std::printf("edge %u %u %u %s", e.id.value, e.src.value, e.dst.value,
                std::string(e.edge_type()).c_str());
    if (const auto* ind = e.posterior.as_independent()) {
      std::printf(" %a %a\n", ind->alpha, ind->beta);
    } else {
      std::printf(" competing\n");
    }
  }
  auto r = belief_propagation::run_loopy_belief_propagation_with_config_diagnostics(g, c);
  if (!r) {
    std::printf("error %s\nend\n", r.error().message.c_str());
    return;
  }
  const auto& d = r->diagnostics;
  std::printf("result %zu %zu %a %zu %zu %d\n", d.iterations_run, d.max_iterations,
              d.final_max_message_delta, d.variable_count, d.connected_variable_count,
              d.converged ? 1 : 0);
  const graph::BeliefGraphInner& out = r->graph.base();
  for (std::size_t pos = 0; pos < out.edge_count(); ++pos) {
    graph::EdgeView e = out.edge_at(pos);
    if (const auto* ind = e.posterior.as_independent()) {
      std::printf("out %u %a %a\n", e.id.value, ind->alpha, ind->beta);
    }
  }
  std::printf("end\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--no-python") == 0) {
    std::fprintf(stderr, "no python3 found when the build was configured: skipped\n");
    return 77;
  }
  int cases = argc > 1 ? std::atoi(argv[1]) : 400;
  Rng rng{std::mt19937_64(20261212)};
  for (int i = 0; i < cases; ++i) {
    BeliefGraph g = random_graph(rng);
    dump_case(i, g, random_config(rng));
  }
  return 0;
}
