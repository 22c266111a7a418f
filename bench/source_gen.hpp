// Generates large, valid Nivorel sources for the benchmarks: repeated units
// of a schema, a belief model on it, evidence, rules and a flow, with names
// that refer to each other consistently and every construct of the language
// used somewhere. Deterministic for a given seed and compiler.
//
// Usage: `std::string src = nivorel::bench::SourceGen(seed).generate(bytes);`
// Each unit is self-contained (its own schema, model, evidence, rules and
// flow, suffixed with the unit number), so later benchmarks can extend a
// unit without touching the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nivorel::bench {

// All randomness comes from the single `state_`, advanced by `next()`. `pick` and `num` draw from
// it in call order, so reordering or adding any call that draws shifts every value generated after
// it. In calls like `cat(cond(..), " and ", cond(..))` and in chains of `+`, the order in which
// arguments are evaluated is up to the compiler, which is why the output depends on the compiler
// as well as the seed.
class SourceGen {
 public:
  // The seed is used directly as the first state, with no extra mixing.
  explicit SourceGen(std::uint64_t seed = 42) : state_(seed) {}

  // Units appended until the source holds at least `target_bytes`.
  std::string generate(std::size_t target_bytes) {
    std::string out;
    // The extra 8192 bytes leave room for the last unit, which usually carries the string past
    // `target_bytes`.
    out.reserve(target_bytes + 8192);
    out += "// generated benchmark source\n";
    // The check runs only between whole units, so the result overshoots the target by up to one
    // unit. A target of 0 returns just the header comment line.
    for (int i = 0; out.size() < target_bytes; ++i) unit(out, i);
    return out;
  }

  // One unit: schema, belief model, evidence, rules and a flow.
  void unit(std::string& out, int i) {
    // The unit number suffixes every top-level name (S0, M0, E0, nudge0, F0 and so on), so names
    // from different units never clash.
    const std::string n = std::to_string(i);
    // The five parts are always emitted in this order, and each later part refers to names emitted
    // earlier in the same unit.
    schema(out, n);
    belief_model(out, n);
    evidence(out, n);
    rules(out, n);
    flow(out, n);
  }

  void schema(std::string& out, const std::string& n) {
    out += "schema S" + n + " {\n";
    // Fields here are split sometimes by `;` and sometimes by whitespace alone, so both separator
    // forms appear in the output.
    out += "  node Person { age: Real; income: Real score: Real }\n";
    out += "  /* companies have a size */\n";
    out += "  node Company { size: Real; }\n";
    out += "  edge WorksAt { }\n";
    out += "  edge Knows { // no attributes\n  }\n";
    out += "}\n\n";
  }

  void belief_model(std::string& out, const std::string& n) {
    out += "belief_model M" + n + " on S" + n + " {\n";
    out += "  node Person {\n";
    out += "    age ~ Gaussian(mean = " + num() + ", precision = 0.01);\n";
    out += "    income ~ GaussianPosterior(mean = " + num() + ", precision = 1, age = 0.3)\n";
    out += "    score ~ Gaussian(mean = -1.5, precision = 2);\n";
    out += "  }\n";
    out += "  node Company { size ~ Gaussian(mean = 10, precision = 0.5) }\n";
    out += "  edge WorksAt {\n";
    out += "    exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 3, "
           "categories = [\"a\", \"b\"]);\n";
    out += "    weight ~ Gaussian(mean = 0, precision = 1)\n";
    out += "  }\n";
    out += "  edge Knows { exist ~ BernoulliPosterior(prior = 0.5, weight = 2); }\n";
    out += "}\n\n";
    // A second model, `M<n>b`, is placed on the same schema, so each schema has two models.
    out += "belief_model M" + n + "b on S" + n + " {\n";
    out += "  node Company { size ~ Gaussian(mean = 1, precision = 1) }\n";
    out += "  edge WorksAt { exist ~ CategoricalPosterior(group_by = \"source\", "
           "prior = [1, 2.5]) }\n";
    out += "  edge Knows { exist ~ Bernoulli(prior = 0.2, pseudo_count = 4) }\n";
    out += "}\n\n";
  }

  void evidence(std::string& out, const std::string& n) {
    out += "evidence E" + n + " on M" + n + " {\n";
    static constexpr std::string_view kModes[] = {"present", "absent", "chosen", "unchosen",
                                                  "forced_choice"};
    // Six rounds of three observations each give 18 observe lines per unit. Each round draws fresh
    // endpoints `a` (0 to 49) and `b` (0 to 19).
    for (int k = 0; k < 6; ++k) {
      const std::string a = std::to_string(pick(50));
      const std::string b = std::to_string(pick(20));
      // Both `Person("p..")` and `Person["p.."]` appear here, and the WorksAt line below uses
      // unquoted `p` and numeric names.
      out += "  observe edge Knows(Person(\"p" + a + "\"), Person[\"p" + b + "\"]) " +
             std::string(kModes[pick(5)]) + ";\n";
      out += "  observe edge WorksAt(Person(p" + a + "), Company(" + b + ")) weight = " + num() +
             " (precision = 4);\n";
      // Only odd `k` adds a precision, so three of the six age observations carry one.
      out += "  observe Person(\"p" + a + "\").age = " + num() + (k % 2 ? " (precision = 2)" : "") +
             "\n";
    }
    out += "  choose edge WorksAt(Person(\"p1\"), Company(\"c1\"));\n";
    out += "  unchoose edge WorksAt(Person(\"p1\"), Company(\"c2\"))\n";
    out += "  Person { p1 { age: 31, income: 1200.5 (precision = 3) }, \"p 2\" { }, 7 { score: -2 } }\n";
    out += "  Knows(Person -> Person) { p1 -> p2; p2 -/> p3, p3 -> p1 }\n";
    out += "}\n\n";
  }

  void rules(std::string& out, const std::string& n) {
    out += "rule nudge" + n + " on M" + n + " {\n";
    out += "  pattern (a:Person)-[k:Knows]->(b:Person), (b:Person)-[w:WorksAt]->(c:Company)\n";
    // The nesting depth is bounded by the argument: `expr(3)` can nest at most three more levels
    // before every branch ends in operands.
    out += "  where " + expr(3) + "\n";
    out += "  action {\n";
    out += "    let d = " + expr(2) + ";\n";
    out += "    non_bayesian_nudge a.age to " + expr(2) + " variance = increase(factor = 2);\n";
    out += "    non_bayesian_nudge b.age to b.age + 1 variance = preserve\n";
    out += "    non_bayesian_nudge c.size to 3 variance = decrease\n";
    out += "    a.income ~= 0.5 (precision = 2, count = 3) count = 5;\n";
    out += "    b.score ~= d precision = 1\n";
    out += "    delete k (confidence = high)\n";
    out += "    suppress w weight = -0.5;\n";
    out += "  }\n";
    out += "  mode: fixpoint\n";
    out += "}\n\n";
    out += "rule sugar" + n + " on M" + n + " {\n";
    out += "  (a:Person)-[k:Knows]->(b:Person) where " + expr(2) +
           " => { delete k confidence = low }\n";
    out += "  mode: for_each\n";
    out += "}\n\n";
    out += "rule each" + n + " on M" + n + " {\n";
    out += "  for (p : Person) where not exists (p:Person)-[w:WorksAt]->(c:Company) "
           "=> { suppress w (weight = 0.25) let z = -p.age }\n";
    out += "}\n\n";
  }

  void flow(std::string& out, const std::string& n) {
    out += "flow F" + n + " on M" + n + " {\n";
    out += "  graph g0 = from_evidence E" + n + "\n";
    // The flow refers to the rules `nudge<n>`, `sugar<n>` and `each<n>` emitted by `rules` for the
    // same unit.
    out += "  graph g1 = g0 |> apply_rule nudge" + n + " |> infer_beliefs |> snapshot \"s" + n +
           "\"\n";
    out += "  graph g2 = g1 |> apply_ruleset { sugar" + n + ", each" + n +
           " } |> prune_edges Knows where prob(k) < 0.1\n";
    out += "  graph g3 = select_model { g1, g2 } by edge_bic\n";
    out += "  graph g4 = from_graph \"prior" + n + "\"\n";
    out += "  metric total = nodes(Person) |> where age > 18 |> sum(by = income)\n";
    out += "  metric m1 on g2 = nodes(Person) |> avg(by = E[self.age])\n";
    out += "  metric m2 = nodes(Company) |> count()\n";
    out += "  metric m3 = nodes(Person) |> order_by(age) |> fold(init = 0, step = acc + age)\n";
    out += "  metric m4 = " + expr(3) + "\n";
    out += "  metric m5 = 1 + (nodes(Person) |> count()) * 2\n";
    out += "  export g3 as \"best" + n + "\"\n";
    out += "  export_metric total as \"total" + n + "\"\n";
    out += "  import_metric prev as m6\n";
    out += "}\n\n";
  }

  // A random expression (a condition or a value), nesting at most `depth`
  // more levels.
  std::string expr(int depth) {
    if (depth <= 0) return operand();
    // `pick(8)` gives cases 0 to 4 a chance of 1/8 each. The default branch takes 5, 6 and 7, so
    // it is chosen 3/8 of the time.
    switch (pick(8)) {
      case 0: return cat(cond(depth - 1), " and ", cond(depth - 1));
      case 1: return cat(cond(depth - 1), " or not ", operand());
      case 2: return cat("exists (a:Person)-[e:Knows]->(x:Person) where x.age >= ", arith(depth - 1));
      case 3: return cat("prob(a.age > ", num(), ")");
      case 4: return cond(depth - 1);
      // The depth is passed on unchanged, because `arith` lowers the depth itself in every branch
      // that recurses.
      default: return arith(depth);
    }
  }

  // A comparison of two values, or a parenthesised condition.
  std::string cond(int depth) {
    static constexpr std::string_view kOps[] = {" < ", " > ", " <= ", " >= ", " == ", " != "};
    // When `depth > 0`, one time in four the result is a parenthesised expression. At depth 0 it
    // is always a comparison, and both sides are then plain operands.
    if (depth > 0 && pick(4) == 0) return cat("(", expr(depth - 1), ")");
    return cat(arith(depth), std::string(kOps[pick(6)]), arith(depth));
  }

  // A numeric value: arithmetic, calls, field access, expectations.
  std::string arith(int depth) {
    if (depth <= 0) return operand();
    // Cases 0 to 5 each have probability 1/7, and the default branch is only value 6. Case 5 is a
    // fixed string and draws nothing more.
    switch (pick(7)) {
      case 0: return cat(arith(depth - 1), " + ", arith(depth - 1));
      case 1: return cat(arith(depth - 1), " * ", operand(), " - ", operand());
      case 2: return cat("(", arith(depth - 1), ") / ", operand());
      case 3: return cat("-", operand());
      case 4: return cat("max(", arith(depth - 1), ", y = ", operand(), ")");
      case 5: return "f(a).g(1, 2).h";
      default: return cat("E[a.age] * ", operand());
    }
  }

 private:
  // Concatenation by appending (avoids a spurious -Wrestrict of g++ 12 on
  // chains of operator+ that start with a literal).
  template <class... Parts>
  static std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
  }

  std::string operand() {
    // Each of the seven operands is equally likely; the default branch here covers only value 6.
    switch (pick(7)) {
      case 0: return num();
      case 1: return "a.age";
      case 2: return "true";
      case 3: return "b.income";
      case 4: return "E[b.score]";
      case 5: return "abs(c.size)";
      default: return "false";
    }
  }

  std::string num() {
    // `v` is in [0, 99999]; the integer part `v / 100` runs 0 to 999 and the fraction is `v %
    // 100`. The fraction is not zero-padded, so v = 12305 prints "123.5" and v = 12350 prints
    // "123.50".
    const std::uint64_t v = next() % 100000;
    return std::to_string(v / 100) + "." + std::to_string(v % 100);
  }

  // `n` must be nonzero, since it is used as the divisor of `%`.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

  // splitmix64: small, fast, the same on every platform.
  std::uint64_t next() {
    // The state advances by a fixed odd constant each call, wrapping modulo 2^64. The next three
    // lines only scramble a copy of it, so the state itself stays a simple counter.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

}  // namespace nivorel::bench
