/*
 * Caches the entropy and winner of competing groups for one graph value. Each query first calls
 * bind, which clears both maps when the graph's base pointer or its delta log (pointer and length)
 * differs from the last one seen. The query then finds the group and computes the answer only the
 * first time that entry is asked for.
 */
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"

#include <bit>
#include <span>

namespace nivorel::engine::rule_exec {

using graph::BeliefGraph;
using graph::NodeId;

void RuleQueryCache::bind(const BeliefGraph& graph) {
  std::span<const graph::GraphDelta> deltas = graph.deltas();
  if (base_ == &graph.base() && deltas_ == deltas.data() && delta_count_ == deltas.size()) return;
  base_ = &graph.base();
  deltas_ = deltas.data();
  delta_count_ = deltas.size();
  entropy_.clear();
  winner_.clear();
}

double RuleQueryCache::entropy(const BeliefGraph& graph, NodeId node, std::string_view edge_type) {
  bind(graph);
  const graph::CompetingEdgeGroup* group = graph.get_competing_group(node, edge_type);
  if (group == nullptr) return 0.0;
  auto [it, inserted] = entropy_.try_emplace(group->id.value, 0.0);
  if (inserted) it->second = group->posterior.entropy();
  return it->second;
}

std::optional<NodeId> RuleQueryCache::winner(const BeliefGraph& graph, NodeId node,
                                             std::string_view edge_type, double epsilon) {
  bind(graph);
  const graph::CompetingEdgeGroup* group = graph.get_competing_group(node, edge_type);
  if (group == nullptr) return std::nullopt;
  // Epsilon is keyed by its bit pattern, so 0.0 and -0.0 are separate entries, and each distinct
  // epsilon computes its own winner.
  WinnerKey key{group->id.value, std::bit_cast<std::uint64_t>(epsilon)};
  auto [it, inserted] = winner_.try_emplace(key, std::nullopt);
  if (inserted) it->second = graph.winner(node, edge_type, epsilon);
  return it->second;
}

}  // namespace nivorel::engine::rule_exec
