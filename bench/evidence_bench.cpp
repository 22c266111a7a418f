// Building a graph from one evidence block of 10^6 observations (a generated
// source, compiled once): observations per second, and memory, both as the
// process's peak resident size (getrusage ru_maxrss, reset before the build
// where the kernel allows) and as exact heap bytes counted through operator
// new: the build's peak above what was live before it, against the heap the
// finished graph holds.
//
// Usage: evidence_bench [observations=1000000] [runs=3]
// The mix: 40% attribute observations of Person nodes (a quarter with their
// own precision), 30% present/absent of independent Knows edges between
// persons, 20% chosen WorksAt edges from persons to companies (competing
// groups), 10% Knows weights. Two shapes of evidence:
//   wide:     100k persons and 5k companies, pairs drawn at random, so most
//             edge observations name a new edge (600k edges): the build is
//             dominated by making nodes and edges;
//   repeated: 20k persons, each knowing 5 others and choosing among 3
//             companies of 1k, so every node, attribute and edge is observed
//             many times (the usual shape of evidence).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/parse_and_validate.hpp"

#include "heap_counter.hpp"

namespace {

struct Shape {
  const char* name;
  unsigned persons;
  unsigned companies;
  unsigned friends;    // 0: any person; else the k-th of a person's own few
  unsigned employers;  // 0: any company; else one of a person's own few
};

std::string generate(unsigned observations, const Shape& shape) {
  std::mt19937_64 rng(7);
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const unsigned kPersons = shape.persons;
  auto friend_of = [&](unsigned p) {
    return shape.friends == 0 ? pick(kPersons) : (p * 7919u + 1 + pick(shape.friends) * 104729u) % kPersons;
  };
  auto employer_of = [&](unsigned p) {
    return shape.employers == 0 ? pick(shape.companies)
                                : (p * 31u + pick(shape.employers) * 101u) % shape.companies;
  };
  std::string out;
  out.reserve(std::size_t{observations} * 48 + 4096);
  out +=
      "schema S {\n"
      "  node Person { age: Real income: Real score: Real }\n"
      "  node Company { size: Real }\n"
      "  edge Knows { }\n"
      "  edge WorksAt { }\n"
      "}\n"
      "belief_model M on S {\n"
      "  node Person {\n"
      "    age ~ Gaussian(mean = 40, precision = 0.01, corr_income = 0.3)\n"
      "    income ~ Gaussian(mean = 50, precision = 0.001, observation_precision = 0.5)\n"
      "    score ~ Gaussian(mean = 0, precision = 1)\n"
      "  }\n"
      "  node Company { size ~ Gaussian(mean = 10, precision = 0.5) }\n"
      "  edge Knows { exist ~ Bernoulli(prior = 0.3, pseudo_count = 2) weight ~ Gaussian(mean = 0, precision = 1) }\n"
      "  edge WorksAt { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 3) }\n"
      "}\n"
      "evidence Big on M {\n";
  static const char* const kAttrs[] = {"age", "income", "score"};
  char buf[160];
  for (unsigned i = 0; i < observations; ++i) {
    const unsigned kind = pick(10);
    int len = 0;
    if (kind < 4) {
      len = (pick(4) == 0)
                ? std::snprintf(buf, sizeof buf, "observe Person(p%u).%s = %u (precision = 2)\n",
                                pick(kPersons), kAttrs[pick(3)], pick(100))
                : std::snprintf(buf, sizeof buf, "observe Person(p%u).%s = %u\n", pick(kPersons),
                                kAttrs[pick(3)], pick(100));
    } else if (kind < 7) {
      const unsigned p = pick(kPersons);
      len = std::snprintf(buf, sizeof buf, "observe edge Knows(Person(p%u), Person(p%u)) %s\n", p,
                          friend_of(p), pick(3) ? "present" : "absent");
    } else if (kind < 9) {
      const unsigned p = pick(kPersons);
      len = std::snprintf(buf, sizeof buf, "observe edge WorksAt(Person(p%u), Company(c%u)) chosen\n",
                          p, employer_of(p));
    } else {
      const unsigned p = pick(kPersons);
      len = std::snprintf(buf, sizeof buf, "observe edge Knows(Person(p%u), Person(p%u)) weight = %u\n",
                          p, friend_of(p), pick(10));
    }
    out.append(buf, static_cast<std::size_t>(len));
  }
  out += "}\n";
  return out;
}

// Processor time of this process (the build starts no threads), so that a
// loaded machine changes the figures less than wall time would.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long maxrss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Resets the kernel's peak resident size of this process; false where the
// kernel does not allow it (the peak then includes compiling the source).
bool reset_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  if (!f) return false;
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

void run_shape(const Shape& shape, unsigned observations, int runs) {
  const std::string source = generate(observations, shape);
  const auto t_compile = std::chrono::steady_clock::now();
  auto program = nivorel::parse_and_validate(source);
  if (!program) {
    std::fprintf(stderr, "compile failed: %s\n", program.error().message.c_str());
    std::exit(1);
  }
  const double compile_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t_compile).count();
  const nivorel::ast::EvidenceDef& evidence = program->evidences.front();
  std::printf("\n%s evidence: %zu observations, source %.1f MB compiled in %.2f s\n", shape.name,
              evidence.observations.size(), double(source.size()) / 1e6, compile_s);

  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    malloc_trim(0);
    const bool reset = reset_peak_rss();
    const long rss_before = maxrss_kb();
    const long long live_before = g_live.load();
    g_peak.store(live_before);
    const double t0 = cpu_seconds();
    auto graph = nivorel::engine::evidence::build_graph_from_evidence(evidence, *program);
    const double secs = cpu_seconds() - t0;
    if (!graph) {
      std::fprintf(stderr, "build failed: %s\n", graph.error().message.c_str());
      std::exit(1);
    }
    const long rss_after = maxrss_kb();
    const long long held = g_live.load() - live_before;
    const long long peak = g_peak.load() - live_before;
    best = std::min(best, secs);
    std::printf(
        "  run %d: %.3f s CPU, %.2f M observations/s; graph %zu nodes, %zu edges, %zu groups\n"
        "    heap held by the graph %.1f MB; peak heap above the start %.1f MB (%.2fx the graph)\n"
        "    ru_maxrss %.1f MB -> %.1f MB (+%.1f MB = %.2fx the graph)%s\n",
        r + 1, secs, double(evidence.observations.size()) / secs / 1e6, graph->base().node_count(),
        graph->base().edge_count(), graph->base().competing_groups().size(), double(held) / 1e6,
        double(peak) / 1e6, double(peak) / double(held), double(rss_before) / 1e3,
        double(rss_after) / 1e3, double(rss_after - rss_before) / 1e3,
        double(rss_after - rss_before) * 1e3 / double(held),
        reset ? "" : " (peak not resettable: includes compiling)");
  }
  std::printf("  best: %.2f M observations/s (target at least 2)\n",
              double(evidence.observations.size()) / best / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned observations = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1000000u;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::printf("graph from evidence benchmark (peak memory target: at most 1.5x the graph)\n");
  run_shape(Shape{"wide", 100000, 5000, 0, 0}, observations, runs);
  run_shape(Shape{"repeated", 20000, 1000, 5, 3}, observations, runs);
  return 0;
}
