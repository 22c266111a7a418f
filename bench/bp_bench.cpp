// Belief propagation benchmark: random graphs of n nodes, each with 4
// outgoing independent edges to random destinations, of two edge types, with
// random Beta beliefs; one infer_beliefs call with the flow configuration.
// Prints message updates per second (one core: the engine starts no
// threads) and the peak working memory per edge.
//
//   bp_bench [--dump DIR] [n ...]        (default n: 10000 100000)
//
// With --dump, writes DIR/bp_<n>.bin for bench/bp_bench_numpy.py, which runs
// this program, a vectorized NumPy loopy BP on the same model, checks that
// the beliefs agree and prints both side by side:
//
//   python3 bench/bp_bench_numpy.py build/test/bench/bp_bench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "heap_counter.hpp"

namespace {

using namespace nivorel::engine;
using graph::BeliefGraph;
using graph::EdgeId;
using graph::NodeId;
// Processor time of this process (the engine starts no threads), so that a
// loaded machine changes the figures less than wall time would.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return time_point(duration(t.tv_sec * 1'000'000'000LL + t.tv_nsec));
  }
};

constexpr std::uint32_t kOutDegree = 4;

struct Edge {
  std::uint32_t src;
  std::uint32_t dst;
  std::uint32_t type;
  double alpha;
  double beta;
};

std::vector<Edge> random_edges(std::uint32_t nodes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
  };
  std::vector<Edge> edges;
  edges.reserve(std::size_t{nodes} * kOutDegree);
  for (std::uint32_t src = 0; src < nodes; ++src) {
    for (std::uint32_t k = 0; k < kOutDegree; ++k) {
      auto dst = static_cast<std::uint32_t>(rng() % nodes);
      auto type = static_cast<std::uint32_t>(rng() % 2);
      edges.push_back({src, dst, type, uniform(0.5, 5.0), uniform(0.5, 5.0)});
    }
  }
  return edges;
}

BeliefGraph graph_of(std::uint32_t nodes, const std::vector<Edge>& edges) {
  BeliefGraph g;
  for (std::uint32_t i = 0; i < nodes; ++i) g.add_node("Page", {});
  const char* types[] = {"cites", "links"};
  for (const Edge& e : edges) g.add_edge(NodeId(e.src), NodeId(e.dst), types[e.type], e.alpha, e.beta);
  g.ensure_owned();
  return g;
}

template <class T>
void write_array(std::FILE* f, const std::vector<T>& v) {
  std::fwrite(v.data(), sizeof(T), v.size(), f);
}

// Layout: u64 edge count, u64 node count, then per-edge arrays: src u32,
// dst u32, type u32, alpha f64, beta f64, engine's alpha f64, beta f64.
bool dump(const std::string& dir, std::uint32_t nodes, const std::vector<Edge>& edges,
          const BeliefGraph& out) {
  std::string path = dir + "/bp_" + std::to_string(nodes) + ".bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::uint64_t header[2] = {edges.size(), nodes};
  std::fwrite(header, sizeof header, 1, f);
  std::vector<std::uint32_t> src, dst, type;
  std::vector<double> alpha, beta, out_alpha, out_beta;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    src.push_back(edges[i].src);
    dst.push_back(edges[i].dst);
    type.push_back(edges[i].type);
    alpha.push_back(edges[i].alpha);
    beta.push_back(edges[i].beta);
    auto post = out.get_edge_posterior_with_deltas(EdgeId(static_cast<std::uint32_t>(i)));
    out_alpha.push_back(post->as_independent()->alpha);
    out_beta.push_back(post->as_independent()->beta);
  }
  write_array(f, src);
  write_array(f, dst);
  write_array(f, type);
  write_array(f, alpha);
  write_array(f, beta);
  write_array(f, out_alpha);
  write_array(f, out_beta);
  return std::fclose(f) == 0;
}

// Throughput of the C library's exp and log here and now (the machine may be
// shared): each message update makes 5 exp and 5 log calls, so this bounds
// what any bit-exact implementation can reach.
void print_libm_floor() {
  constexpr int kCalls = 4'000'000;
  std::vector<double> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = -0.001 * static_cast<double>(i);
  double sink = 0.0;
  auto t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) sink += std::exp(x[static_cast<std::size_t>(i) & 4095]);
  double exp_ns = std::chrono::duration<double>(Clock::now() - t0).count() / kCalls * 1e9;
  t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) sink += std::log(1.5 - x[static_cast<std::size_t>(i) & 4095]);
  double log_ns = std::chrono::duration<double>(Clock::now() - t0).count() / kCalls * 1e9;
  std::printf("libm now: exp %.2f ns, log %.2f ns per call; 5 exp + 5 log per update: floor "
              "%.3g updates/s (checksum %.3g)\n",
              exp_ns, log_ns, 1e9 / (5 * exp_ns + 5 * log_ns), sink);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump_dir;
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump_dir = argv[++i];
    } else {
      sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (sizes.empty()) sizes = {10'000, 100'000};

  belief_propagation::LoopyBpConfig config;  // the flow configuration
  std::printf("loopy belief propagation: out-degree %u, two edge types, Beta(U(0.5,5), U(0.5,5)); "
              "max_iterations %zu, damping %.2f, tolerance %g, coupling %.2f\n",
              kOutDegree, config.max_iterations, config.damping, config.convergence_tolerance,
              config.coupling_strength);
  print_libm_floor();
  for (std::uint32_t nodes : sizes) {
    std::vector<Edge> edges = random_edges(nodes, 7 + nodes);
    BeliefGraph g = graph_of(nodes, edges);
    auto vars = belief_propagation::collect_independent_edge_variables(g);
    auto lists = belief_propagation::build_neighbor_lists(g, vars);
    if (!lists) {
      std::printf("neighbour lists failed: %s\n", lists.error().message.c_str());
      return 1;
    }
    std::size_t slots = lists->slot_count();
    lists = {};
    vars = {};

    long long live_before = g_live.load();
    reset_heap_peak();
    auto t0 = Clock::now();
    auto r = belief_propagation::run_loopy_belief_propagation_with_config_diagnostics(g, config);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long long peak = g_peak.load() - live_before;
    if (!r) {
      std::printf("failed: %s\n", r.error().message.c_str());
      return 1;
    }
    const auto& d = r->diagnostics;
    double updates = static_cast<double>(slots) * static_cast<double>(d.iterations_run);
    std::printf("engine n=%u edges=%zu slots=%zu sweeps=%zu converged=%d delta=%.3g "
                "seconds=%.4f updates_per_s=%.4g peak_bytes_per_edge=%.1f\n",
                nodes, edges.size(), slots, d.iterations_run, d.converged ? 1 : 0,
                d.final_max_message_delta, secs, updates / secs,
                static_cast<double>(peak) / static_cast<double>(edges.size()));
    std::fflush(stdout);
    if (!dump_dir.empty() && !dump(dump_dir, nodes, edges, r->graph)) {
      std::printf("cannot write to %s\n", dump_dir.c_str());
      return 1;
    }
  }
  return 0;
}
