// Randomized robustness: every input, however broken, gives a well-formed
// tree or a well-formed syntax error, never a crash. Fixed seeds, so a
// failure reproduces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../../../bench/source_gen.hpp"
#include "frontend/parser/limits.hpp"
#include "frontend/parser/morvane_parser.hpp"

namespace nivorel::parser {
namespace {

// Deterministic 64-bit generator: each call advances the state by a fixed step and scrambles it
// with xor-shifts and multiplies. The same seed therefore always yields the same sequence, and a
// failing input index reproduces.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned overflow of the state wraps by definition, and the sequence relies on that.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns 0 for n == 0 instead of dividing by zero; callers use it for lengths and indices, e.g.
  // below(48) gives 0 to 47.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }

 private:
  std::uint64_t state_;
};

// Checks one pair and its subtree; returns the subtree's depth.
std::uint32_t check_pair(Pair p, std::string_view input, std::string& why) {
  // A span past the input cannot be sliced, so the subtree is not visited and contributes depth 0.
  if (p.start() > p.end() || p.end() > input.size()) {
    why = "span outside the input";
    return 0;
  }
  // Problems are recorded in why and checking goes on; a later problem overwrites an earlier one,
  // so why ends up holding the last one found.
  if (p.text() != input.substr(p.start(), p.end() - p.start())) why = "text is not the span";
  // Children must come in order without overlap: each starts at or after the previous child's end,
  // and the first starts at or after the parent's start.
  std::size_t last_end = p.start();
  std::uint32_t deepest = 0;
  for (Pair c : p.inner()) {
    if (c.start() < last_end) why = "inner pairs overlap or leave the parent";
    if (c.end() > p.end()) why = "inner pair ends after its parent";
    last_end = c.end();
    deepest = std::max(deepest, check_pair(c, input, why));
    const std::string_view name = rule_name(c.rule());
    // No child may carry one of these rule names; the top pair itself is not tested here.
    if (name == "decl" || name.starts_with("KW_") || name == "WHITESPACE" ||
        name == "COMMENT" || name == "call_primary" || name == "arg" || name == "boolean" ||
        name == "transform" || name == "block_inner") {
      why = "silent rule in the tree";
    }
  }
  // Depth counts this pair too, so a leaf is 1.
  return deepest + 1;
}

// Empty when the outcome is well formed, else what is wrong.
std::string check_outcome(std::string_view input) {
  // Parses the input on its own to judge the outcome, independent of any parse the caller made.
  auto r = MorvaneParser::parse(Rule::program, input);
  std::string why;
  if (r) {
    auto top = r->top();
    auto it = top.begin();
    // A success must be exactly one program pair, covering the input from 0 to input.size().
    if (it == top.end()) return "no program pair";
    const Pair program = *it;
    if (++it != top.end()) return "more than one top-level pair";
    if (program.rule() != Rule::program || program.start() != 0 || program.end() != input.size())
      return "program does not span the input";
    // A tree deeper than kMaxPairDepth is reported ahead of any fault recorded in why.
    if (check_pair(program, input, why) > kMaxPairDepth) return "tree deeper than the bound";
    std::vector<Pair> decls = program.children();
    // The EOI pair must be the program's last child; an empty child list fails too.
    if (decls.empty() || decls.back().rule() != Rule::EOI) return "EOI is not last";
    return why;
  }
  const SyntaxError& e = r.error();
  // The position may equal input.size(), pointing just past the end.
  if (e.position > input.size()) return "error position outside the input";
  if (e.kind == SyntaxErrorKind::Expected) {
    if (e.expected.empty()) return "empty expected list";
    // The expected list must be strictly ascending: sorted, with no two equal neighbours.
    if (!std::is_sorted(e.expected.begin(), e.expected.end()) ||
        std::adjacent_find(e.expected.begin(), e.expected.end()) != e.expected.end())
      return "expected list not sorted or repeats";
  } else if (e.kind != SyntaxErrorKind::NestingTooDeep) {
    // Only Expected and NestingTooDeep are allowed; NestingTooDeep skips the expected-list checks.
    return "unexpected error kind";
  }
  // The rendered error must be exactly six lines, so it holds exactly five newlines.
  if (std::count(e.rendered.begin(), e.rendered.end(), '\n') != 5) return "not six lines";
  // Line and column are recomputed from the byte position and must match what the error reports.
  const LineCol lc = line_col_at(input, e.position);
  if (lc.line != e.pos.line || lc.col != e.pos.col) return "line/column disagree";
  return "";
}

// Small programs using every kind of declaration.
const std::vector<std::string>& seeds() {
  // Built once on first use by an immediately invoked lambda; later calls return the same vector.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v = {
        "schema S { node N { a: T; b: U } edge E { } }\n"
        "belief_model M on S { node N { a ~ Gaussian(mean = 0, precision = 1) }"
        " edge E { exist ~ Categorical(group_by = source, prior = uniform, categories = [\"x\"])"
        " weight ~ Bernoulli(prior = 0.5) } }",
        "evidence E on M { observe edge E(A(\"a\"), B[\"b\"]) weight = 0.5 (precision = 4);\n"
        " observe A(a).x = -1.5 choose edge E(A(1), B(x)) A { a { x: 1, y: 2 }, \"b\" { } }\n"
        " E(A -> B) { a -> b; c -/> d } }",
        "rule r on M { pattern (a:A)-[e:T]->(b:B), (b:B)-[f:T]->(c:C)\n"
        " where a.x > 1 and not exists (b:B)-[g:T]->(d:D) where d.y < -2 or f(x, y = 2).z\n"
        " action { let q = E[a.x] * (1 + 2) / 3; non_bayesian_nudge a.x to q variance = "
        "increase(factor = 2)\n n.x ~= 0.5 (precision = 2) count = 1 delete e confidence = hi "
        "suppress f (weight = 0.1) }\n mode: fixpoint }",
        "rule s on M { (a:A)-[e:T]->(b:B) where a.x => { delete e } for (v: L) => { let y = "
        "--v.z } }",
        "flow F on M { graph g = from_evidence ev graph h = g |> apply_rule r |> apply_ruleset "
        "{ r, s } |> snapshot \"s\" |> infer_beliefs |> prune_edges T where p < 0.1\n"
        " graph k = select_model { g, h } by edge_aic graph p = from_graph \"x\"\n"
        " metric m on h = nodes(L) |> where a > 0 |> sum(by = a) metric c = nodes(L) |> "
        "fold(init = 0, step = acc + 1) |> count()\n export h as \"h\" export_metric m as \"m\" "
        "import_metric a as b } // end",
    };
    // Appends one generated unit from generator seed 7, unit 0, so it too is the same on every
    // run.
    bench::SourceGen gen(7);
    std::string unit;
    gen.unit(unit, 0);
    v.push_back(unit);
    return v;
  }();
  return all;
}

std::string mutate(std::string s, Rng& rng) {
  // One to three edits. The loop stops early once the string is empty, since every edit needs an
  // index.
  const std::size_t edits = 1 + rng.below(3);
  for (std::size_t k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t i = rng.below(s.size());
    switch (rng.below(4)) {
      case 0:  // delete a run
        // erase clamps the count at the end, so a run near the end just truncates the string.
        s.erase(i, 1 + rng.below(4));
        break;
      case 1:  // duplicate a run
        // substr clamps too, so near the end fewer characters than drawn are copied.
        s.insert(i, s.substr(i, 1 + rng.below(8)));
        break;
      case 2: {  // swap two characters
        // j may equal i, which makes the swap a no-op.
        const std::size_t j = rng.below(s.size());
        std::swap(s[i], s[j]);
        break;
      }
      default:  // replace a character
        // Any byte value, including NUL.
        s[i] = static_cast<char>(rng.below(256));
        break;
    }
  }
  return s;
}

std::string random_text(Rng& rng) {
  // Token-sized fragments, including lone quotes, unclosed comment openers, control white space
  // and two non-ASCII byte sequences, so their joins give near-valid but often broken text.
  static const std::vector<std::string> pieces = {
      "schema", "node", "edge", "rule", "flow", "on", "where", "exists", "not", "and", "or",
      "nodes", "|>", "(", ")", "{", "}", "[", "]", ",", ";", ":", "=", "==", "<", "->", "-",
      "~", "~=", "\"", "//", "/*", "*/", "\n", " ", "\t", "\r", "x", "A", "1", "2.5", "E",
      "observe", "Gaussian", "fold", "init", "let", "uniform", ".", "\xC3\xA9", "\xFF"};
  std::string s;
  // Zero to 39 pieces; zero gives the empty input.
  const std::size_t n = rng.below(40);
  for (std::size_t i = 0; i < n; ++i) s += pieces[rng.below(pieces.size())];
  return s;
}

std::string random_bytes(Rng& rng) {
  // Length 0 to 47, each byte drawn uniformly.
  std::string s(rng.below(48), '\0');
  for (char& ch : s) ch = static_cast<char>(rng.below(256));
  return s;
}

TEST(ParserFuzz, EveryInputGivesATreeOrAnError) {
  // Fixed seed and fixed count mean the i-th input is the same on each run, which the index in the
  // failure message relies on.
  Rng rng(20261212);
  constexpr int kInputs = 100000;
  int parsed = 0;
  for (int i = 0; i < kInputs; ++i) {
    std::string input;
    // Cases 2 and 3 both mutate a seed, so half the inputs are mutations and a quarter each are
    // raw bytes and token text.
    switch (i % 4) {
      case 0: input = random_bytes(rng); break;
      case 1: input = random_text(rng); break;
      default: input = mutate(seeds()[rng.below(seeds().size())], rng); break;
    }
    auto r = MorvaneParser::parse(Rule::program, input);
    // Counts successful parses for the share check below; check_outcome parses the same input
    // again on its own.
    parsed += r.has_value() ? 1 : 0;
    const std::string why = check_outcome(input);
    // ASSERT stops at the first bad input; PrintToString escapes non-printing bytes in the report.
    ASSERT_EQ(why, "") << "input #" << i << ": " << ::testing::PrintToString(input);
  }
  // The mutations keep a fair share of the inputs valid.
  EXPECT_GT(parsed, kInputs / 50);
}

TEST(ParserFuzz, SeedsParse) {
  // check_outcome also accepts a well-formed error, so the second loop is what requires every seed
  // to parse.
  for (const std::string& s : seeds()) EXPECT_EQ(check_outcome(s), "") << s;
  for (const std::string& s : seeds()) {
    EXPECT_TRUE(MorvaneParser::parse(Rule::program, s).has_value()) << s;
  }
}

}  // namespace
}  // namespace nivorel::parser
