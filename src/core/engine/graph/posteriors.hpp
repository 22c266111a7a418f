// The beliefs a graph holds: Gaussian attribute and weight beliefs, the
// existence belief of an edge, and the Dirichlet belief of a competing group.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::graph {

// Shared immutable text: node labels, edge types and attribute names are
// shared between records and copies instead of being copied.
using SharedStr = std::shared_ptr<const std::string>;

inline SharedStr make_shared_str(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

struct GaussianPosterior {
  double mean = 0.0;
  double precision = 0.0;  // inverse variance, stored as given
  bool operator==(const GaussianPosterior&) const = default;
};

class CompetingGroupTable;

// Existence belief of one edge: an independent Beta belief, or one category
// of a competing group.
struct EdgePosterior {
  struct Independent {
    double alpha = 1.0;
    double beta = 1.0;
    bool operator==(const Independent&) const = default;
  };
  struct Competing {
    CompetingGroupId group;
    std::size_t category = 0;
    bool operator==(const Competing&) const = default;
  };

  std::variant<Independent, Competing> value;

  EdgePosterior() = default;
  EdgePosterior(Independent v) : value(v) {}  // NOLINT: implicit on purpose
  EdgePosterior(Competing v) : value(v) {}    // NOLINT: implicit on purpose

  static EdgePosterior independent(double alpha, double beta) { return Independent{alpha, beta}; }
  static EdgePosterior competing(CompetingGroupId group, std::size_t category) {
    return Competing{group, category};
  }

  bool is_independent() const { return std::holds_alternative<Independent>(value); }
  bool is_competing() const { return std::holds_alternative<Competing>(value); }
  const Independent* as_independent() const { return std::get_if<Independent>(&value); }
  const Competing* as_competing() const { return std::get_if<Competing>(&value); }

  // Mean existence probability. Beta: a / (b + a) with both parameters
  // floored at 0.01 (NaN counts as the floor). Competing: the floored
  // concentration of the category over the sum of all floored ones.
  errors::ExecResult<double> mean_probability(const CompetingGroupTable& groups) const;
  // The Beta case, inline for walks over many independent edges.
  static constexpr double kParamFloor = 0.01;
  static double beta_mean_probability(double alpha, double beta) {
    // fmax(x, floor) written as a comparison, which compiles to one
    // instruction instead of a call: NaN fails it and takes the floor.
    const double a = alpha > kParamFloor ? alpha : kParamFloor;
    const double b = beta > kParamFloor ? beta : kParamFloor;
    return a / (b + a);
  }

  bool operator==(const EdgePosterior&) const = default;
};

// Dirichlet belief over the categories of a competing group.
class DirichletPosterior {
 public:
  // Requires at least one value, every one greater than 0 (NaN fails).
  static errors::ExecResult<DirichletPosterior> make(std::span<const double> concentrations);
  // make's checks alone.
  static errors::ExecResult<void> check(std::span<const double> concentrations);

  std::span<const double> concentrations() const { return {values_.data(), values_.size()}; }
  // The values can change, the number of categories cannot.
  std::span<double> concentrations_mut() { return {values_.data(), values_.size()}; }
  std::size_t size() const { return values_.size(); }

  // One observation that category k was not the choice; conjugate only for
  // two categories, where the other category gains the count.
  errors::ExecResult<void> observe_unchosen(std::size_t k);

  // max(c_j, 0.01) / S per category, S the sum of floored values in order.
  std::vector<double> mean_probabilities() const;
  // -sum p ln p over categories with p > 1e-10, starting from -0.0.
  double entropy() const;

  bool operator==(const DirichletPosterior&) const = default;

 private:
  friend class CompetingEdgeGroup;
  util::SmallVector<double, 4> values_;
};

// The edges of one type leaving one source node that compete for a single
// choice among their destinations; category k is the edge to categories()[k].
class CompetingEdgeGroup {
 public:
  // Requires as many categories as concentrations. A destination listed
  // twice maps to its later position.
  static errors::ExecResult<CompetingEdgeGroup> make(CompetingGroupId id, NodeId source_node,
                                                     std::string edge_type,
                                                     std::vector<NodeId> categories,
                                                     DirichletPosterior posterior);
  // The same with a shared type text, kept as given.
  static errors::ExecResult<CompetingEdgeGroup> make(CompetingGroupId id, NodeId source_node,
                                                     SharedStr edge_type,
                                                     std::span<const NodeId> categories,
                                                     DirichletPosterior posterior);

  CompetingGroupId id;
  NodeId source_node;
  SharedStr edge_type;
  DirichletPosterior posterior;

  std::span<const NodeId> categories() const { return {categories_.data(), categories_.size()}; }
  std::optional<std::size_t> get_category_index(NodeId destination) const;

  // What only the group table may name: it makes groups where it keeps
  // them (CompetingGroupTable::emplace) from parts it has checked.
  class TableKey {
    friend class CompetingGroupTable;
    TableKey() = default;
  };
  // The group make() gives for these parts, as many categories as
  // concentrations, every concentration positive.
  CompetingEdgeGroup(TableKey, CompetingGroupId id, NodeId source_node, SharedStr edge_type,
                     std::span<const NodeId> categories, std::span<const double> concentrations);

  // Copies get their own sorted index; moves take it.
  CompetingEdgeGroup(const CompetingEdgeGroup& other);
  CompetingEdgeGroup& operator=(const CompetingEdgeGroup& other);
  CompetingEdgeGroup(CompetingEdgeGroup&&) = default;
  CompetingEdgeGroup& operator=(CompetingEdgeGroup&&) = default;
  ~CompetingEdgeGroup() = default;

  bool operator==(const CompetingEdgeGroup& other) const {
    return id == other.id && source_node == other.source_node &&
           *edge_type == *other.edge_type && posterior == other.posterior &&
           categories_ == other.categories_;
  }

 private:
  CompetingEdgeGroup() = default;  // only through make()
  // The group of these parts, as many categories as concentrations.
  CompetingEdgeGroup(CompetingGroupId id, NodeId source_node, SharedStr edge_type,
                     std::span<const NodeId> categories, DirichletPosterior posterior);
  void set_categories(std::span<const NodeId> categories);

  // Groups beyond this size keep a sorted (destination, position) index;
  // smaller ones are searched from the back.
  static constexpr std::size_t kLinearLimit = 16;

  util::SmallVector<NodeId, 4> categories_;
  // Held through a pointer: nearly every group is small and has none, and
  // a graph holds up to one group per node, so each byte of a group counts
  // (a vector here made a group 128 bytes instead of 112).
  using SortedIndex = std::vector<std::pair<NodeId, std::uint32_t>>;
  std::unique_ptr<SortedIndex> sorted_index_;
};

// The change of a node attribute's precision by a non-Bayesian nudge.
struct VarianceChange {
  enum class Kind : std::uint8_t { Preserve, Increase, Decrease };
  Kind kind = Kind::Preserve;
  std::optional<double> factor;  // Increase defaults to 0.5, Decrease to 2.0

  static VarianceChange preserve() { return {}; }
  static VarianceChange increase(std::optional<double> f = std::nullopt) {
    return {Kind::Increase, f};
  }
  static VarianceChange decrease(std::optional<double> f = std::nullopt) {
    return {Kind::Decrease, f};
  }
};

// One change of a node attribute's Gaussian belief, as the graph's four
// attribute updates compute it (attr_updates.cpp): logged or written in
// place, the new belief is apply(old belief).
// Gaussian observation update: P = max(p, 1e-6) + t, m' = m + (x - m) * (t / P).
inline GaussianPosterior gaussian_observe(GaussianPosterior prior, double x, double t) {
  // A stored precision of 0, below 0 or NaN counts as 1e-6: fmax(p, 1e-6)
  // written as a comparison (NaN fails it and takes the floor), which
  // compiles to a few instructions instead of a call into libm per update.
  const double big_p = (prior.precision > 1e-6 ? prior.precision : 1e-6) + t;
  const double m = prior.mean + (x - prior.mean) * (t / big_p);
  return {m, big_p};
}

// The rule of a nudge that scales the precision (floored at 1e-6) and
// sets the mean to v.
inline auto scale_precision(double factor) {
  return [factor](GaussianPosterior p, double v) {
    return GaussianPosterior{v, std::fmax(p.precision * factor, 1e-6)};
  };
}

struct AttrUpdate {
  enum class Kind : std::uint8_t { Observe, SetMean, Nudge };
  Kind kind = Kind::Observe;
  double x = 0.0;
  double t = 0.0;         // Observe: the observation's precision, already floored
  VarianceChange change;  // Nudge

  // An observation of x with precision tau (floored at 1e-12).
  static AttrUpdate observe(double x, double tau);
  // A soft observation: precision q weighted by count c (never below one).
  static AttrUpdate soft(double x, double q, double c);
  static AttrUpdate set_mean(double x) { return {Kind::SetMean, x, 0.0, {}}; }
  static AttrUpdate nudge(double x, const VarianceChange& change) {
    return {Kind::Nudge, x, 0.0, change};
  }
  // Calls f(rule), where rule(p, v) is the new belief of p under this
  // update with v in place of x: a loop that applies one update to many
  // beliefs, each with its own value, takes the kind's switches once
  // instead of once per belief.
  template <class F>
  decltype(auto) with_rule(F&& f) const {
    auto keep_precision = [](GaussianPosterior p, double v) { return GaussianPosterior{v, p.precision}; };
    switch (kind) {
      case Kind::Observe:
        return f([t = t](GaussianPosterior p, double v) { return gaussian_observe(p, v, t); });
      case Kind::SetMean:
        return f(keep_precision);
      case Kind::Nudge:
        break;
    }
    switch (change.kind) {
      case VarianceChange::Kind::Preserve:
        return f(keep_precision);
      case VarianceChange::Kind::Increase:
        return f(scale_precision(change.factor.value_or(0.5)));
      case VarianceChange::Kind::Decrease:
        break;
    }
    return f(scale_precision(change.factor.value_or(2.0)));
  }

  // The new belief. Inline: a rule pass applies one update to many
  // beliefs in a row.
  GaussianPosterior apply(GaussianPosterior p) const {
    return with_rule([&](auto rule) { return rule(p, x); });
  }
};

}  // namespace nivorel::engine::graph
