// Rule builder throughput: the rule declarations of a large generated source
// are recognized once, then built into rule trees again and again. Prints the
// rules built per second and the rate over the rules' source bytes, and, for
// scale, the recognizer's time for the whole source.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/ast/ast.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "source_gen.hpp"

int main(int argc, char** argv) {
  using namespace nivorel;
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // The seed is the same 42 as in parse_bench, so a given size yields the same source in both
  // benchmarks.
  const std::string src = bench::SourceGen(42).generate(mb << 20);

  // The recognizer is timed once and only printed for scale; the builder timing below reuses this
  // tree.
  const auto p0 = std::chrono::steady_clock::now();
  auto tree = parser::MorvaneParser::parse(parser::Rule::program, src);
  const auto p1 = std::chrono::steady_clock::now();
  if (!tree) {
    std::fprintf(stderr, "generated source does not parse:\n%s\n", tree.error().rendered.c_str());
    return 1;
  }
  std::vector<parser::Pair> rules;
  std::size_t rule_bytes = 0;
  // The search looks only two levels deep: the children of each top-level pair. A `rule_decl`
  // nested anywhere deeper is not collected.
  for (parser::Pair top : tree->top())
    for (parser::Pair decl : top.inner())
      if (decl.rule() == parser::Rule::rule_decl) {
        rules.push_back(decl);
        // Only the bytes of the rule declarations are summed, so the builder MB/s below is
        // measured against rule text, not the whole source.
        rule_bytes += decl.text().size();
      }

  std::vector<double> secs;
  std::size_t actions = 0;
  for (int r = 0; r < runs; ++r) {
    // A fresh vector is made each run and reserved before `t0`. Its growth and its destruction at
    // the end of the loop body both fall outside the timed span.
    std::vector<ast::RuleDef> built;
    built.reserve(rules.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (parser::Pair decl : rules) {
      auto rule = parser::build_rule(decl);
      if (!rule) {
        std::fprintf(stderr, "rule does not build\n");
        return 1;
      }
      // The rule is moved rather than copied, so copying the tree does not add to the builder's
      // measured time.
      built.push_back(std::move(*rule));
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Actions are counted after `t1`, outside the timed span. The counter is reset each run, so
    // the printed value comes from the last run.
    actions = 0;
    for (const auto& rule : built) actions += rule.actions.size();
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  // Sorted as in parse_bench, so `front()` is the best run and `secs[size/2]` the median.
  std::sort(secs.begin(), secs.end());
  const double rule_mb = static_cast<double>(rule_bytes) / 1e6;
  std::printf("source: %.2f MB, recognized in %.3f s\n", static_cast<double>(src.size()) / 1e6,
              std::chrono::duration<double>(p1 - p0).count());
  std::printf("rules: %zu (%.2f MB of source, %zu actions)\n", rules.size(), rule_mb, actions);
  std::printf("rule builder: best %.1f MB/s (%.0f rules/s), median %.1f MB/s (%d runs)\n",
              rule_mb / secs.front(), static_cast<double>(rules.size()) / secs.front(),
              rule_mb / secs[secs.size() / 2], runs);
  return 0;
}
