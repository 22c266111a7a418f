// The posterior family of one belief-model slot, with its parameters as
// written (parameter names already mapped to their canonical names:
// mean -> prior_mean, precision -> prior_precision for Gaussian, weight ->
// pseudo_count for Bernoulli; every other name as written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/sum_type.hpp"

namespace nivorel::ast {

// (parameter name, value) pairs in declaration order.
using PosteriorParams = std::vector<std::pair<std::string, double>>;

enum class CategoricalPriorKind : std::uint8_t { Uniform, Explicit };

// The Dirichlet prior of a categorical posterior.
struct CategoricalPrior : util::SumOps<CategoricalPrior, CategoricalPriorKind> {
  using Kind = CategoricalPriorKind;

  // The total pseudo-count, shared equally by the categories when a graph is built.
  struct Uniform {
    double pseudo_count;
    bool operator==(const Uniform&) const = default;
  };
  // One concentration per category, in category order.
  struct Explicit {
    std::vector<double> concentrations;
    bool operator==(const Explicit&) const = default;
  };

  using Variant = std::variant<Uniform, Explicit>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  CategoricalPrior(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const CategoricalPrior&) const = default;
};

enum class PosteriorKind : std::uint8_t { Gaussian, Bernoulli, Categorical };

struct PosteriorType : util::SumOps<PosteriorType, PosteriorKind> {
  using Kind = PosteriorKind;

  struct Gaussian {
    PosteriorParams params;
    bool operator==(const Gaussian&) const = default;
  };
  struct Bernoulli {
    PosteriorParams params;
    bool operator==(const Bernoulli&) const = default;
  };
  struct Categorical {
    std::string group_by;
    CategoricalPrior prior;
    std::optional<std::vector<std::string>> categories;
    bool operator==(const Categorical&) const = default;
  };

  using Variant = std::variant<Gaussian, Bernoulli, Categorical>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  PosteriorType(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const PosteriorType&) const = default;
};

}  // namespace nivorel::ast
