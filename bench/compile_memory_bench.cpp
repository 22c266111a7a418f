// Peak memory of compiling, per byte of source, for sources of several
// shapes: each compile runs in a child process, and the figure is the
// child's peak resident memory less its resident memory before compiling
// (which already holds the source), divided by the source's size.
//
// Usage: compile_memory_bench [megabytes=10] [error-line megabytes=50]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/compile.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "core/parse_and_validate.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "source_gen.hpp"

namespace {

// Prepended by the shapes that need a declared schema, model and evidence: rules say `on M` and
// patterns use P and K, and the flow shapes read evidence E.
constexpr std::string_view kPrelude = R"(schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(mean = 0, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence E on M { observe P["a"].x = 1 }
)";

// `head`, then `unit` repeated until the text holds `bytes`, then `tail`.
std::string repeated(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
  std::string s(head);
  // The loop stops once the text plus the tail reaches `bytes`, so the last unit overshoots by
  // less than a unit and this reserve covers the final length. For example, head "ab", unit "xyz",
  // tail "!" and bytes 8 go "ab" (2+1<8), "abxyz" (6<8), "abxyzxyz" (9, stop), then "abxyzxyz!". A
  // head already longer than `bytes` gets no units.
  s.reserve(bytes + tail.size() + unit.size());
  while (s.size() + tail.size() < bytes) s += unit;
  s += tail;
  return s;
}

// `make` receives the target size in bytes and returns the whole source for one table row.
struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

// The last two shapes ignore the size passed to `make` and use `error_line_bytes`, so the
// error-line sources can be sized apart from the others.
std::vector<Shape> shapes(std::size_t error_line_bytes) {
  return {
      {"generated valid program", [](std::size_t n) { return nivorel::bench::SourceGen(7).generate(n); }},
      {"call with many arguments", [](std::size_t n) { return repeated("rule r on M { where f(1", ", 1", ") }", n); }},
      {"applied rule calling with many arguments",
       [](std::size_t n) {
         // Unlike the bare call shape, the long argument list sits in a rule that a flow applies
         // to a graph built from E.
         return repeated(std::string(kPrelude) + "rule r on M { pattern (a:P)-[e:K]->(b:P) where f(1", ", 1",
                         ") action { let t = 1 } }\nflow F on M { graph g = from_evidence E graph h = g |> apply_rule r }\n",
                         n);
       }},
      {"chain of deep terms (too deep)",
       [](std::size_t n) { return repeated("rule r on M { where 1", " + ((((((((1))))))))", " }", n); }},
      {"chain of short terms (too deep)",
       [](std::size_t n) { return repeated("rule r on M { where 1", "+1", " }", n); }},
      {"many flow metrics",
       [](std::size_t n) {
         std::string s(kPrelude);
         s += "flow F on M { graph g = from_evidence E\n";
         // Metric names m0, m1, ... are distinct, and lines are added until the size is reached
         // before the flow block is closed.
         for (std::size_t i = 0; s.size() < n; ++i) s += "metric m" + std::to_string(i) + " = 1\n";
         return s + "}\n";
       }},
      {"many nested where clauses",
       [](std::size_t n) {
         // One rule with a where clause of 100 nested parentheses; it is repeated after the
         // prelude, with no tail.
         std::string unit = "rule r on M { pattern (a:P)-[e:K]->(b:P) where " + std::string(100, '(') + "1" +
                            std::string(100, ')') + " action { let t = 1 } }\n";
         return repeated(kPrelude, unit, "", n);
       }},
      {"many small evidence blocks",
       [](std::size_t n) { return repeated(kPrelude, "evidence E on M { observe P[\"a\"].x = 1 }\n", "", n); }},
      {"long observation list",
       [](std::size_t n) {
         // A single evidence block B whose observation line repeats until the size is reached; the
         // tail closes the block.
         return repeated(std::string(kPrelude) + "evidence B on M {\n", "observe P[\"a\"].x = 1\n", "}\n", n);
       }},
      {"syntax error at the end of one long line",
       [error_line_bytes](std::size_t) { return repeated("", "schema S { } ", "@", error_line_bytes); }},
      {"syntax error after one long line of blanks",
       [error_line_bytes](std::size_t) { return repeated("", "        ", "@", error_line_bytes); }},
  };
}

// The second field of statm is resident pages. Multiplying by the page size in KiB turns that into
// KiB, the same unit ru_maxrss has on Linux; 4096-byte pages give 4 KiB each.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const std::size_t error_megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  std::printf("%-42s %9s %10s %9s %8s  %s\n", "shape", "source MB", "peak MB", "bytes/B", "seconds", "outcome");
  // Stages 0 to 3 are recognizer, tree, validation and full compile. Each stage from this value up
  // to 3 prints its own row, prefixed by its number. The default of 3 runs only the full compile;
  // lower stages compile the empty source instead of this one.
  const int first_stage = argc > 3 ? std::atoi(argv[3]) : 3;
  for (const Shape& shape : shapes(error_megabytes << 20)) {
    // The source is built in the parent before forking, so the child's `before` reading already
    // counts it.
    const std::string source = shape.make(megabytes << 20);
    for (int stage = first_stage; stage < 4; ++stage) {
    // Without this flush, output still in the stdio buffer would be copied into the child and
    // printed twice.
    std::fflush(stdout);
    // Each run is a separate process, so memory that one compile leaves behind cannot carry into
    // the next row.
    const pid_t child = fork();
    if (child == 0) {
      const long before = rss_kib();
      const auto t0 = std::chrono::steady_clock::now();
      if (stage == 0) (void)nivorel::parser::MorvaneParser::parse(nivorel::parser::Rule::program, source);
      if (stage == 1) (void)nivorel::parser::parse_program(source);
      if (stage == 2) (void)nivorel::parse_and_validate(source);
      auto compiled = stage == 3 ? nivorel::compile_program(source) : nivorel::compile_program("");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      // Both readings are in KiB; multiplying by 1024 gives bytes.
      const double added = static_cast<double>(usage.ru_maxrss - before) * 1024.0;
      // The message is cut to 60 characters, and newlines become spaces so each row stays on one
      // line.
      std::string outcome = compiled ? "compiled" : compiled.error().message.substr(0, 60);
      for (char& ch : outcome) {
        if (ch == '\n') ch = ' ';
      }
      std::printf("%d %-42s %9.1f %10.1f %9.1f %8.2f  %s\n", stage, shape.name, source.size() / 1048576.0,
                  added / 1048576.0, added / static_cast<double>(source.size()), seconds, outcome.c_str());
      std::fflush(stdout);
      // _Exit skips destructors and exit handlers and does not flush stdio, hence the flush above;
      // the child never returns into the loop.
      std::_Exit(0);
    }
    int status = 0;
    // Waiting before the next fork keeps the rows in order and puts only one child's compile in
    // memory at a time.
    waitpid(child, &status, 0);
    }
  }
  return 0;
}
