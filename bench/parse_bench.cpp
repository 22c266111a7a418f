// Recognizer throughput on a large generated source: MB/s on one core, the
// number of pairs, the bytes of the pair array and the peak resident size.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/parser/morvane_parser.hpp"
#include "source_gen.hpp"

int main(int argc, char** argv) {
  using namespace nivorel;
  // `mb` is a size in megabytes, turned into bytes by `mb << 20`. For example, the default of 8
  // asks the generator for at least 8,388,608 bytes.
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string src = bench::SourceGen(42).generate(mb << 20);

  std::vector<double> secs;
  std::size_t pairs = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto tree = parser::MorvaneParser::parse(parser::Rule::program, src);
    const auto t1 = std::chrono::steady_clock::now();
    if (!tree) {
      std::fprintf(stderr, "generated source does not parse:\n%s\n", tree.error().rendered.c_str());
      return 1;
    }
    // Each run parses the same source, so every run gives the same count and keeping the last one
    // is enough.
    pairs = tree->size();
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  // After sorting, `front()` is the fastest run and `secs[size/2]` is the median. For an even
  // count this is the upper middle value: with 4 runs it is index 2.
  std::sort(secs.begin(), secs.end());
  const double mbytes = static_cast<double>(src.size()) / 1e6;
  rusage ru{};
  // This is sampled once after all runs, so the peak covers the generated source and the largest
  // tree that was alive at any point.
  getrusage(RUSAGE_SELF, &ru);
  std::printf("source: %.2f MB, %zu pairs (%.1f per 100 bytes)\n", mbytes, pairs,
              100.0 * static_cast<double>(pairs) / static_cast<double>(src.size()));
  std::printf("recognizer: best %.1f MB/s, median %.1f MB/s (%d runs)\n", mbytes / secs.front(),
              mbytes / secs[secs.size() / 2], runs);
  std::printf("pair array: %.1f MB (%zu bytes per pair)\n",
              static_cast<double>(pairs * sizeof(parser::PairNode)) / 1e6,
              sizeof(parser::PairNode));
  // `ru_maxrss` is taken here as kilobytes, as Linux reports it, so dividing by 1024 gives
  // megabytes.
  std::printf("peak resident: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
