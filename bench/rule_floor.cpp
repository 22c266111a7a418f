// The floor under the two rules of bench/api_bench.py: the work of the
// `lift` and `path` rules written as a plain C++ program over flat arrays,
// on the same generated data, with nothing the engine needs to be general
// (no names, no checked results, no log of changes, no expression tree).
// api_bench.py compiles it, runs it and prints its time beside the rule
// stages; the engine cannot be expected to beat it, and the gap says what
// generality costs.
//
//   rule_floor DATA PASSES
//
// DATA is the file api_bench.py writes: little-endian 32-bit integers n,
// na, nb, then kx[n] (100 x the observed x of every node), then na A edges
// and nb B edges as (source, destination, flag) triples, in evidence order
// (so edge ids are A edges first, then B edges). The graph starts as the
// evidence makes it: x of every node Gaussian(0, 1) observed once with
// precision 1, every A edge Beta(1, 1) observed present (flag 1) or absent.
//
// Each rule is applied PASSES times in a row, as the flows of api_bench.py
// apply it, each pass like the engine's: first every match of the pass
// against the state before it, in match order, then the updates, in that
// order, each reading the state as the earlier ones left it.
//   lift: (a)-[e:A]->(b) where prob(e) > 0.5 => nudge b.x to E[b.x] + 1
//   path: (a)-[e1:A]->(b), (b)-[e2:B]->(c) where prob(e1) > 0.5 and
//         E[a.x] < E[c.x] => soft update of c.x with E[a.x], precision 1
// The path pass indexes B edges by source afresh each pass (a counting
// sort), as a merge does; its matches come out in the engine's order (the
// A edge's id, then the B edge's) without a sort.
//
// Output, one line per rule: name, CPU seconds per pass, matches of the
// last pass, and the sum of E[x] over all nodes after the last pass (which
// api_bench's test compares with the engine's result).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

struct Edge {
  std::uint32_t src, dst;
  double alpha, beta;
};

struct Graph {
  std::vector<double> mean, precision;  // x of every node
  std::vector<Edge> a;                   // A edges in id order
  std::vector<std::uint32_t> b_src, b_dst;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool read_data(const char* path, Graph& g) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::int32_t head[3];
  bool ok = std::fread(head, sizeof head, 1, f) == 1;
  const std::size_t n = ok ? std::size_t(head[0]) : 0;
  std::vector<std::int32_t> kx(n), a(3 * std::size_t(ok ? head[1] : 0)),
      b(3 * std::size_t(ok ? head[2] : 0));
  ok = ok && std::fread(kx.data(), 4, kx.size(), f) == kx.size() &&
       std::fread(a.data(), 4, a.size(), f) == a.size() &&
       std::fread(b.data(), 4, b.size(), f) == b.size();
  std::fclose(f);
  if (!ok) return false;
  // Prior Gaussian(0, 1), one observation of precision 1: precision 2,
  // mean x / 2 (computed as the engine's conjugate update computes it).
  for (std::size_t i = 0; i < n; ++i) {
    const double x = kx[i] / 100.0;
    g.precision.push_back(1.0 + 1.0);
    g.mean.push_back(0.0 + (x - 0.0) * (1.0 / 2.0));
  }
  for (std::size_t k = 0; k < a.size(); k += 3)
    g.a.push_back({std::uint32_t(a[k]), std::uint32_t(a[k + 1]), a[k + 2] ? 2.0 : 1.0,
                   a[k + 2] ? 1.0 : 2.0});
  for (std::size_t k = 0; k < b.size(); k += 3) {
    g.b_src.push_back(std::uint32_t(b[k]));
    g.b_dst.push_back(std::uint32_t(b[k + 1]));
  }
  return true;
}

// The mean of Beta(alpha, beta), both floored at 0.01.
double prob(const Edge& e) {
  const double a = std::max(e.alpha, 0.01), b = std::max(e.beta, 0.01);
  return a / (b + a);
}

std::size_t lift_pass(Graph& g, std::vector<std::uint32_t>& matches) {
  matches.clear();
  for (const Edge& e : g.a)
    if (prob(e) > 0.5) matches.push_back(e.dst);
  for (std::uint32_t b : matches) g.mean[b] = g.mean[b] + 1.0;
  return matches.size();
}

struct PathMatch {
  std::uint32_t a, c;
};

std::size_t path_pass(Graph& g, std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& out,
                      std::vector<PathMatch>& matches) {
  // B destinations by source, each source's in id order.
  const std::size_t n = g.mean.size();
  start.assign(n + 1, 0);
  for (std::uint32_t s : g.b_src) ++start[s + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  out.resize(g.b_src.size());
  for (std::size_t k = 0; k < g.b_src.size(); ++k) out[start[g.b_src[k]]++] = g.b_dst[k];
  for (std::size_t i = n; i > 0; --i) start[i] = start[i - 1];
  start[0] = 0;
  matches.clear();
  for (const Edge& e : g.a) {
    const bool likely = prob(e) > 0.5;
    const double xa = g.mean[e.src];
    for (std::uint32_t k = start[e.dst]; k < start[e.dst + 1]; ++k) {
      const std::uint32_t c = out[k];
      if (likely && xa < g.mean[c]) matches.push_back({e.src, c});
    }
  }
  // Soft update with precision 1, count 1.
  for (const PathMatch& m : matches) {
    const double x = g.mean[m.a];
    const double big_p = std::max(g.precision[m.c], 1e-6) + 1.0;
    g.mean[m.c] = g.mean[m.c] + (x - g.mean[m.c]) * (1.0 / big_p);
    g.precision[m.c] = big_p;
  }
  return matches.size();
}

double sum_means(const Graph& g) {
  double s = 0.0;
  for (double m : g.mean) s += m;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rule_floor DATA PASSES\n");
    return 2;
  }
  const int passes = std::atoi(argv[2]);
  Graph start;
  if (passes < 1 || !read_data(argv[1], start)) {
    std::fprintf(stderr, "rule_floor: cannot read %s\n", argv[1]);
    return 1;
  }
  {
    Graph g = start;
    std::vector<std::uint32_t> matches;
    std::size_t last = 0;
    const double t0 = cpu_seconds();
    for (int p = 0; p < passes; ++p) last = lift_pass(g, matches);
    const double t = (cpu_seconds() - t0) / passes;
    std::printf("lift %.9g %zu %.17g\n", t, last, sum_means(g));
  }
  {
    Graph g = start;
    std::vector<std::uint32_t> bucket_start, bucket_out;
    std::vector<PathMatch> matches;
    std::size_t last = 0;
    const double t0 = cpu_seconds();
    for (int p = 0; p < passes; ++p) last = path_pass(g, bucket_start, bucket_out, matches);
    const double t = (cpu_seconds() - t0) / passes;
    std::printf("path %.9g %zu %.17g\n", t, last, sum_means(g));
  }
  return 0;
}
