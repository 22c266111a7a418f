// The order in which a rule's join visits its patterns: the pattern with the
// fewest estimated matches first, so the depth-first join stays narrow. The
// plan orders the join only; it never changes which matches exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nivorel::engine::query_plan {

struct PatternSelectivity {
  std::size_t index = 0;       // position of the pattern in the rule
  std::uint64_t estimate = 0;  // estimated number of matches
  double score = 0.0;          // estimate + 0.001 * index
  bool operator==(const PatternSelectivity&) const = default;
};

// What the estimates read, counted over the base's stored nodes and edges
// (pending changes are not counted): per pattern in the rule's order, c =
// the edges of its type, l and m = the nodes of its source and destination
// labels; and N = all nodes.
struct PatternCounts {
  std::uint64_t nodes = 0;
  std::vector<std::uint64_t> edges;
  std::vector<std::uint64_t> src_nodes;
  std::vector<std::uint64_t> dst_nodes;
};

struct QueryPlan {
  std::vector<std::size_t> order;               // pattern indices, evaluation order
  std::vector<PatternSelectivity> selectivities;  // in that same order

  // Estimates max(c * (l / N) * (m / N), 1), or 0 when the type has no
  // edges, from counts taken elsewhere (the rule's candidate walk reads
  // every stored node and edge anyway).
  static QueryPlan from_counts(const PatternCounts& counts);
};

}  // namespace nivorel::engine::query_plan
