#include "core/engine/rule_exec/rule_query_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

using graph::BeliefGraph;
using graph::EdgeId;
using graph::NodeId;

void RuleQueryCache::bind(const BeliefGraph& graph) {
  std::span<const graph::GraphDelta> deltas = graph.deltas();
  if (base_ == &graph.base() && deltas_ == deltas.data() && delta_count_ == deltas.size()) return;
  base_ = &graph.base();
  deltas_ = deltas.data();
  delta_count_ = deltas.size();
  adjacency_built_ = false;
  row_start_.clear();
  probabilities_.clear();
  entropy_.clear();
  winner_.clear();
}

// Mirrors BeliefGraph::degree_outgoing: a stored edge counts under its stored
// source unless a pending insertion of its id exists; a pending insertion
// counts under the source of the newest insertion of that id.
void RuleQueryCache::build_adjacency(const BeliefGraph& graph) {
  adjacency_built_ = true;
  const graph::BeliefGraphInner& base = graph.base();
  const graph::CompetingGroupTable& groups = base.competing_groups();

  struct Entry {
    NodeId src;
    EdgeId id;
  };
  std::vector<Entry> entries;
  entries.reserve(base.edge_count() + graph.deltas().size());
  util::SmallVector<EdgeId, 8> pending;
  std::span<const graph::GraphDelta> deltas = graph.deltas();
  for (std::size_t i = deltas.size(); i-- > 0;) {
    const auto* ins = deltas[i].get_if<graph::GraphDelta::EdgeInsert>();
    if (ins == nullptr || std::find(pending.begin(), pending.end(), ins->id) != pending.end()) {
      continue;
    }
    pending.push_back(ins->id);
    entries.push_back({ins->edge->src, ins->id});
  }
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    graph::EdgeView e = base.edge_at(pos);
    if (!pending.empty() && std::find(pending.begin(), pending.end(), e.id) != pending.end()) {
      continue;
    }
    entries.push_back({e.src, e.id});
  }

  std::uint32_t max_src = 0;
  for (const Entry& e : entries) max_src = std::max(max_src, e.src.value);
  std::size_t rows = entries.empty() ? 0 : static_cast<std::size_t>(max_src) + 1;
  row_start_.assign(rows + 1, 0);
  for (const Entry& e : entries) ++row_start_[e.src.value + 1];
  for (std::size_t r = 0; r < rows; ++r) row_start_[r + 1] += row_start_[r];
  probabilities_.assign(entries.size(), 0.0);
  std::vector<std::uint32_t> fill(row_start_.begin(), row_start_.end() - (rows == 0 ? 0 : 1));
  for (const Entry& e : entries) {
    double p = std::numeric_limits<double>::quiet_NaN();
    if (std::optional<graph::EdgePosterior> post = graph.get_edge_posterior_with_deltas(e.id)) {
      auto mean = post->mean_probability(groups);
      p = mean ? *mean : 0.0;
    }
    probabilities_[fill[e.src.value]++] = p;
  }
}

std::size_t RuleQueryCache::degree_outgoing(const BeliefGraph& graph, NodeId node, double min_prob) {
  bind(graph);
  if (!adjacency_built_) build_adjacency(graph);
  if (static_cast<std::size_t>(node.value) + 1 >= row_start_.size()) return 0;
  std::size_t count = 0;
  for (std::uint32_t i = row_start_[node.value]; i < row_start_[node.value + 1]; ++i) {
    // NaN (no posterior) never counts, whatever min_prob is.
    if (probabilities_[i] >= min_prob) ++count;
  }
  return count;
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
  WinnerKey key{group->id.value, std::bit_cast<std::uint64_t>(epsilon)};
  auto [it, inserted] = winner_.try_emplace(key, std::nullopt);
  if (inserted) it->second = graph.winner(node, edge_type, epsilon);
  return it->second;
}

}  // namespace nivorel::engine::rule_exec
