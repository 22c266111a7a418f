// Semantic validation throughput on a generated valid program: tree
// building (parse_program), the validation entry (which parses again only
// to place a failure's spans)
// and validation without spans, in MB/s of source on one core.
//
// Usage: validate_bench [megabytes=8] [runs=5]
//        validate_bench --dump [megabytes=8]   writes the source to stdout
//        (the Python compile benchmark reads it from there)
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
#include "frontend/validate/validate.hpp"

namespace {

// One self-contained unit that passes every check, suffixed with `n`.
void unit(std::string& out, int i) {
  // The suffix keeps this unit's names apart from those of every other unit.
  const std::string n = std::to_string(i);
  out += "schema S" + n + " {\n  node P { x: Real y: Real score: Real }\n  edge K { }\n  edge C { }\n}\n";
  out += "belief_model M" + n + " on S" + n + " {\n";
  out += "  node P {\n    x ~ Gaussian(mean = 0, precision = 1, corr_y = 0.3)\n";
  out += "    y ~ Gaussian(mean = 1, precision = 2, corr_x = 0.3)\n    score ~ Gaussian(mean = 0)\n  }\n";
  out += "  edge K { exist ~ Bernoulli(prior = 0.5, weight = 2) weight ~ Gaussian(mean = 1, precision = 4) }\n";
  out += "  edge C { exist ~ Categorical(group_by = source, prior = [1, 2], categories = [\"a\", \"b\"]) }\n}\n";
  out += "evidence ev" + n + " on M" + n + " {\n";
  // Eight rounds of three observe lines give 24 lines. Only the first and third lines change with
  // `k`; the weight observation repeats the same endpoints every round.
  for (int k = 0; k < 8; ++k) {
    out += "  observe edge K(P(\"a" + std::to_string(k) + "\"), P(\"b\")) present\n";
    out += "  observe edge K(P(\"a\"), P(\"b\")) weight = 2 (precision = 3)\n";
    out += "  observe edge C(P(\"a\"), P(\"c" + std::to_string(k) + "\")) chosen\n";
  }
  out += "}\n";
  // The flow below applies `r<n>` by name, so the rule and the flow must use the same suffix.
  out += "rule r" + n + " on M" + n + " {\n  pattern (a:P)-[e:K]->(b:P)\n";
  out += "  where prob(a.x > b.x) and credible(e, p = 0.9) > 0.5 and not exists (b:P)-[f:K]->(c:P) where E[c.x] > 1\n";
  out += "  action { let d = E[a.x] - E[b.x]; b.x ~= E[b.x] + d (precision = 2) suppress e (weight = 0.5) }\n";
  out += "  mode: fixpoint\n}\n";
  out += "rule q" + n + " on M" + n + " { for (v: P) where quantile(v.x, 0.9) > 1 => { non_bayesian_nudge v.y to E[v.x] variance = preserve } }\n";
  out += "flow F" + n + " on M" + n + " {\n  graph g0 = from_evidence ev" + n + "\n";
  out += "  graph g1 = g0 |> apply_rule r" + n + " |> infer_beliefs |> prune_edges K where prob(edge) < 0.1 or weight(edge) > 5\n";
  out += "  graph g2 = select_model { g0, g1 } by edge_bic\n";
  out += "  metric n = nodes(P) |> where E[node.score] > 0.5 and degree(node, min_prob = 0.5) > 1 |> count()\n";
  out += "  metric s on g1 = nodes(P) |> avg(by = E[node.x])\n";
  out += "  metric t = nodes(P) |> order_by(E[node.y]) |> fold(init = 0, step = value + quantile(node.x, 0.5))\n";
  // `u` is built from the metrics `n`, `s` and `t` defined just above in the same flow.
  out += "  metric u = n + s * t\n  export g2 as \"best\"\n  export_metric u as \"u\"\n}\n";
}

template <class F>
double best_seconds(int runs, F&& run) {
  std::vector<double> secs;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return *std::min_element(secs.begin(), secs.end());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nivorel;
  // `--dump` is recognized only as the first argument. Shifting `argc` and `argv` past it lets the
  // size argument be read at the same position in both modes.
  const bool dump = argc > 1 && std::string_view(argv[1]) == "--dump";
  if (dump) --argc, ++argv;
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  // In `--dump` mode a runs argument is read but never used, because the program returns right
  // after writing.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string src;
  // Here a megabyte is 2^20 bytes, and `size_mb` divides by the same amount. The rates are
  // therefore per 1,048,576 bytes, unlike the 1e6 divisor in parse_bench.
  for (int i = 0; src.size() < mb * 1024 * 1024; ++i) unit(src, i);
  if (dump) {
    // Only the raw source bytes are written, with nothing added before or after them.
    std::fwrite(src.data(), 1, src.size(), stdout);
    return 0;
  }
  const double size_mb = static_cast<double>(src.size()) / (1024.0 * 1024.0);

  // The program is built once, untimed, so that the validation timings below have a tree to work
  // on. A build failure is reported before any timing starts.
  auto program = parser::parse_program(src);
  if (!program) {
    std::fprintf(stderr, "the generated source does not build\n");
    return 1;
  }
  // Validation also runs once untimed, so a failure prints its diagnostic instead of a timing loop
  // quietly returning -1.
  if (auto r = validate::validate_program_with_source(*program, src); !r) {
    std::fprintf(stderr, "the generated source does not validate: %s\n",
                 r.error().as<errors::FrontendError::Diagnostic>().diagnostic.display().c_str());
    return 1;
  }
  // Each timed run rebuilds the whole program from the source, and the result is thrown away.
  const double build = best_seconds(runs, [&] { return parser::parse_program(src).has_value(); });
  const double with_spans =
      best_seconds(runs, [&] { return validate::validate_program_with_source(*program, src).has_value(); });
  const double without_spans =
      best_seconds(runs, [&] { return validate::validate_program_internal(*program, nullptr).has_value(); });
  // Each unit holds two rules and one flow, so these counts grow with the number of units
  // generated.
  std::printf("source: %.1f MB, %zu rules, %zu flows (best of %d runs)\n", size_mb, program->rules.size(),
              program->flows.size(), runs);
  std::printf("parse_program:                 %7.1f MB/s\n", size_mb / build);
  std::printf("validate_program_with_source: %7.1f MB/s\n", size_mb / with_spans);
  std::printf("validate without spans:       %7.1f MB/s\n", size_mb / without_spans);
  return 0;
}
