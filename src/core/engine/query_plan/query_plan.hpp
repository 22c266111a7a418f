// The order in which a rule's join visits its patterns: the pattern with the
// fewest estimated matches first, so the depth-first join stays narrow. The
// plan orders the join only; it never changes which matches exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::query_plan {

struct PatternSelectivity {
  std::size_t index = 0;       // position of the pattern in the rule
  std::uint64_t estimate = 0;  // estimated number of matches
  double score = 0.0;          // estimate + 0.001 * index
  bool operator==(const PatternSelectivity&) const = default;
};

struct QueryPlan {
  std::vector<std::size_t> order;               // pattern indices, evaluation order
  std::vector<PatternSelectivity> selectivities;  // in that same order

  // Estimates from the base's stored nodes and edges (pending changes are
  // not counted): c edges of the pattern's type, l and m nodes of its source
  // and destination labels among N: max(c * (l / N) * (m / N), 1), or 0 when
  // the type has no edges.
  static QueryPlan make(std::span<const ast::PatternItem> patterns, const graph::BeliefGraph& g);
};

// (source label, edge type, destination label, edge variable) per pattern,
// in the rule's order; node variable names are not part of the key.
struct PatternKey {
  using Item = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<Item> items;

  static PatternKey from_patterns(std::span<const ast::PatternItem> patterns);
  bool operator==(const PatternKey&) const = default;
};

// Multiply-and-rotate word hash over the key's bytes.
struct PatternKeyHash {
  std::size_t operator()(const PatternKey& key) const noexcept;
};

class QueryPlanCache {
 public:
  // The plan of the patterns' key, made with QueryPlan::make on first use.
  const QueryPlan& get_or_create(std::span<const ast::PatternItem> patterns,
                                 const graph::BeliefGraph& g);
  std::size_t size() const { return plans_.size(); }

 private:
  std::unordered_map<PatternKey, QueryPlan, PatternKeyHash> plans_;
};

}  // namespace nivorel::engine::query_plan
