// Tree-builder throughput on the recognizer benchmark's generated source:
// the recognizer alone, then recognizer plus tree building (parse_program),
// in MB/s on one core, and the peak resident size.
//
// Usage: build_bench [megabytes=8] [runs=5] [mode=both|build]
// The peak resident size is the whole process's; mode=build runs only
// parse_program, so the figure is that of building alone.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "source_gen.hpp"

namespace {

struct Timing {
  double best = 0;
  double median = 0;
};

// Runs `run` `runs` times; false when one run fails.
template <class F>
bool time_runs(int runs, Timing& out, F&& run) {
  std::vector<double> secs;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return false;
    const auto t1 = std::chrono::steady_clock::now();
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(secs.begin(), secs.end());
  out = {secs.front(), secs[secs.size() / 2]};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nivorel;
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string_view mode = argc > 3 ? argv[3] : "both";
  const std::string src = bench::SourceGen(42).generate(mb << 20);
  const double mbytes = static_cast<double>(src.size()) / 1e6;
  std::printf("source: %.2f MB\n", mbytes);

  Timing t;
  if (mode != "build") {
    const bool ok = time_runs(runs, t, [&] {
      auto tree = parser::MorvaneParser::parse(parser::Rule::program, src);
      if (!tree) std::fprintf(stderr, "%s\n", tree.error().rendered.c_str());
      return tree.has_value();
    });
    if (!ok) return 1;
    std::printf("recognizer: best %.1f MB/s, median %.1f MB/s (%d runs)\n", mbytes / t.best,
                mbytes / t.median, runs);
  }

  // The tree is kept past the timed part: its teardown is timed on its own.
  std::size_t decls = 0;
  std::vector<double> build_secs;
  std::vector<double> drop_secs;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto program = parser::parse_program(src);
    const auto t1 = std::chrono::steady_clock::now();
    if (!program) {
      const auto* parse = program.error().get_if<errors::FrontendError::Parse>();
      std::fprintf(stderr, "build failed: %s\n", parse ? parse->text.c_str() : "?");
      return 1;
    }
    decls = program->schemas.size() + program->belief_models.size() + program->evidences.size() +
            program->rules.size() + program->flows.size();
    { ast::ProgramAst dropped = std::move(*program); }
    const auto t3 = std::chrono::steady_clock::now();
    build_secs.push_back(std::chrono::duration<double>(t1 - t0).count());
    drop_secs.push_back(std::chrono::duration<double>(t3 - t1).count());
  }
  std::sort(build_secs.begin(), build_secs.end());
  std::sort(drop_secs.begin(), drop_secs.end());
  std::printf("parse+build: best %.1f MB/s, median %.1f MB/s (%d runs, %zu declarations)\n",
              mbytes / build_secs.front(), mbytes / build_secs[build_secs.size() / 2], runs, decls);
  std::printf("tree teardown: best %.1f ms; parse+build+teardown: best %.1f MB/s\n",
              drop_secs.front() * 1e3, mbytes / (build_secs.front() + drop_secs.front()));

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident: %.1f MB (source %.1f MB)\n", static_cast<double>(ru.ru_maxrss) / 1024.0,
              mbytes);
  return 0;
}
