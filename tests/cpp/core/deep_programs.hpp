// Valid programs that nest one construct as deeply as the front end
// accepts, so that every compile stage (recognizer, tree builders,
// validation, lowering, optimization, raising, destruction) walks the full
// depth. Shared by the small-stack tests and the stack benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nivorel::deep {

inline constexpr std::string_view kPrelude = R"(schema S { node P { x: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(mean = 0, precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence E on M { observe P["a"].x = 1 }
)";

// Where the nested text goes: a rule's where clause, a rule's let value, a
// flow metric, or a prune predicate. The rule is applied by the flow, so the
// optimizer keeps it and the compiled program raises it again.
enum class Place : std::uint8_t { RuleWhere, LetValue, Metric, PrunePredicate };

struct Construct {
  const char* name;
  Place place;
  std::string open, leaf, close;
  // How many times `open` nests in the deepest program the front end
  // accepts; one more is rejected.
  std::uint32_t deepest;

  std::string nested(std::uint32_t n) const {
    std::string s;
    s.reserve(n * (open.size() + close.size()) + leaf.size());
    for (std::uint32_t i = 0; i < n; ++i) s += open;
    s += leaf;
    for (std::uint32_t i = 0; i < n; ++i) s += close;
    return s;
  }

  std::string program(std::uint32_t n) const {
    const std::string inner = nested(n);
    std::string s(kPrelude);
    s += "rule r on M { pattern (a:P)-[e:K]->(b:P)";
    if (place == Place::RuleWhere) s += " where " + inner;
    s += " action { let t = " + (place == Place::LetValue ? inner : std::string("1")) + " } }\n";
    s += "flow F on M { graph g = from_evidence E graph h = g |> apply_rule r";
    if (place == Place::PrunePredicate) s += " |> prune_edges K where " + inner;
    s += " metric m = " + (place == Place::Metric ? inner : std::string("1")) + " }\n";
    return s;
  }

  std::string deepest_program() const { return program(deepest); }
  std::string too_deep_program() const { return program(deepest + 1); }
};

inline const std::vector<Construct>& constructs() {
  static const std::vector<Construct> all = {
      {"parentheses", Place::RuleWhere, "(", "1", ")", 255},
      {"call arguments", Place::RuleWhere, "f(a, ", "1", ")", 255},
      {"named arguments", Place::RuleWhere, "f(k = ", "1", ")", 255},
      {"minus prefixes", Place::RuleWhere, "-", "1", "", 255},
      {"not prefixes", Place::RuleWhere, "not ", "true", "", 255},
      {"exists", Place::RuleWhere, "exists (c:P)-[d:K]->(f:P) where ", "1", "", 255},
      {"let values", Place::LetValue, "(", "1", ")", 255},
      {"metric parentheses", Place::Metric, "(", "1", ")", 255},
      {"prune predicate parentheses", Place::PrunePredicate, "(", "prob(edge) > 0.5", ")", 254},
      {"where steps", Place::Metric, "nodes(P) |> count() |> where ", "1", "", 256},
      {"sum steps", Place::Metric, "nodes(P) |> sum(by = ", "1", ")", 256},
      {"avg steps", Place::Metric, "nodes(P) |> avg(by = ", "1", ")", 128},
      {"fold steps", Place::Metric, "nodes(P) |> fold(init = 0, step = ", "1", ")", 256},
      {"fold inits", Place::Metric, "nodes(P) |> fold(step = 1, init = ", "1", ")", 256},
  };
  return all;
}

}  // namespace nivorel::deep
