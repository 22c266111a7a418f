// The packed records a graph's base stores: a node (its attributes a range
// of the base's attribute arrays) and an edge (32 bytes, its posterior
// packed with the type symbol); and an attribute as a node's prepared list
// holds it (the base keeps names and beliefs in two arrays). Plain data; StoredEdge's
// packing and unpacking are in base.cpp. Calls nothing of the graph beyond
// ids, posteriors and string-table symbols.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/engine/graph/ids.hpp"
#include "core/engine/graph/posteriors.hpp"
#include "core/engine/graph/string_table.hpp"

namespace nivorel::engine::graph {

// Packed node record: its attributes are the range
// [attr_begin, attr_begin + attr_count) of the base's attribute arrays,
// sorted by symbol.
struct StoredNode {
  NodeId id;
  Sym label;
  std::uint32_t attr_begin;
  std::uint32_t attr_count;
};

struct StoredAttr {
  Sym name;
  GaussianPosterior posterior;
};

// Packed edge record (32 bytes): the type symbol's top bit marks a
// competing edge.
class StoredEdge {
 public:
  StoredEdge(EdgeId id_, NodeId src_, NodeId dst_, Sym type, const EdgePosterior& posterior)
      : id(id_), src(src_), dst(dst_), type_and_kind_(type), payload_{Beta{1.0, 1.0}} {
    set_posterior(posterior);
  }

  EdgeId id;
  NodeId src;
  NodeId dst;

  Sym type() const { return type_and_kind_ & ~kCompetingBit; }
  bool is_competing() const { return (type_and_kind_ & kCompetingBit) != 0; }
  EdgePosterior posterior() const {
    if (is_competing()) return EdgePosterior::competing(group(), category());
    return EdgePosterior::independent(payload_.beta.alpha, payload_.beta.beta);
  }
  // posterior().mean_probability(groups), without building the posterior of
  // an independent edge.
  errors::ExecResult<double> mean_probability(const CompetingGroupTable& groups) const {
    if (!is_competing()) return EdgePosterior::beta_mean_probability(payload_.beta.alpha, payload_.beta.beta);
    return posterior().mean_probability(groups);
  }
  // The same for an edge known to be independent.
  double mean_probability_independent() const {
    return EdgePosterior::beta_mean_probability(payload_.beta.alpha, payload_.beta.beta);
  }
  // For a competing edge: its group and category (posterior() without
  // building the posterior).
  CompetingGroupId group() const { return CompetingGroupId(payload_.choice.group); }
  std::size_t category() const { return payload_.choice.category; }
  // For an independent edge: one presence (absence) seen, a count added to
  // alpha (beta), as set_posterior with those counts would store it.
  void observe_presence(bool present) {
    if (present) {
      payload_.beta.alpha += 1.0;
    } else {
      payload_.beta.beta += 1.0;
    }
  }
  void set_posterior(const EdgePosterior& posterior) {
    if (const auto* comp = posterior.as_competing()) {
      constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
      payload_.choice = Choice{comp->group.value,
                               static_cast<std::uint32_t>(std::min(comp->category, kMax))};
      type_and_kind_ |= kCompetingBit;
      return;
    }
    const auto& ind = *posterior.as_independent();
    payload_.beta = Beta{ind.alpha, ind.beta};
    type_and_kind_ &= ~kCompetingBit;
  }

 private:
  static constexpr std::uint32_t kCompetingBit = 0x80000000u;
  struct Beta {
    double alpha;
    double beta;
  };
  struct Choice {
    std::uint32_t group;
    std::uint32_t category;  // saturated: a larger index is out of range anyway
  };
  union Payload {
    Beta beta;
    Choice choice;
  };
  std::uint32_t type_and_kind_;
  Payload payload_;
};

}  // namespace nivorel::engine::graph
