#include "core/engine/rule_exec/expr/rule_query_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>


namespace nivorel::engine::rule_exec {

using graph::BeliefGraph;
using graph::EdgeId;
using graph::NodeId;

namespace {

// An edge's mean probability read through the log; NaN without a readable
// posterior, 0.0 when the probability cannot be computed.
double probability(const BeliefGraph& graph, const graph::CompetingGroupTable& groups, EdgeId id) {
  double p = std::numeric_limits<double>::quiet_NaN();
  if (std::optional<graph::EdgePosterior> post = graph.get_edge_posterior_with_deltas(id)) {
    auto mean = post->mean_probability(groups);
    p = mean ? *mean : 0.0;
  }
  return p;
}

}  // namespace

void RuleQueryCache::bind(const BeliefGraph& graph) {
  std::span<const graph::GraphDelta> deltas = graph.deltas();
  if (base_ == &graph.base() && deltas_ == deltas.data() && delta_count_ == deltas.size()) return;
  base_ = &graph.base();
  deltas_ = deltas.data();
  delta_count_ = deltas.size();
  adjacency_built_ = false;
  row_start_.clear();
  probabilities_.clear();
  counts_built_ = false;
  counts_.clear();
  entropy_.clear();
  winner_.clear();
}

// Mirrors BeliefGraph::degree_outgoing: a stored edge counts under its stored
// source unless a pending insertion of its id exists; a pending insertion
// counts under the source of the newest insertion of that id. An untouched
// stored edge's probability is read from its record.
template <class F>
void RuleQueryCache::for_each_edge(const BeliefGraph& graph, F&& f) const {
  const graph::BeliefGraphInner& base = graph.base();
  const graph::CompetingGroupTable& groups = base.competing_groups();
  std::span<const graph::GraphDelta> deltas = graph.deltas();
  struct Pending {
    NodeId src;
    EdgeId id;
  };
  std::vector<Pending> pending;        // the newest insertion of each id
  std::vector<std::uint32_t> touched;  // ids whose stored record a pending change replaces
  for (std::size_t i = deltas.size(); i-- > 0;) {
    if (const auto* ins = deltas[i].get_if<graph::GraphDelta::EdgeInsert>()) {
      if (std::none_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == ins->id; })) {
        pending.push_back({ins->edge->src, ins->id});
        touched.push_back(ins->id.value);
      }
    } else if (const auto* ep = deltas[i].get_if<graph::GraphDelta::EdgePosterior>()) {
      touched.push_back(ep->edge.value);
    }
  }
  std::sort(touched.begin(), touched.end());
  for (const Pending& p : pending) f(p.src, probability(graph, groups, p.id));
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const graph::StoredEdge& e = base.stored_edge_at(pos);
    if (touched.empty() || !std::binary_search(touched.begin(), touched.end(), e.id.value)) {
      auto mean = e.mean_probability(groups);
      f(e.src, mean ? *mean : 0.0);
    } else if (std::none_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == e.id; })) {
      f(e.src, probability(graph, groups, e.id));
    }
  }
}

void RuleQueryCache::build_counts(const BeliefGraph& graph, double min_prob) {
  counts_built_ = true;
  counts_min_prob_ = std::bit_cast<std::uint64_t>(min_prob);
  counts_.clear();
  for_each_edge(graph, [&](NodeId src, double p) {
    if (src.value >= counts_.size()) counts_.resize(std::size_t{src.value} + 1, 0);
    // NaN (no posterior) never counts, whatever min_prob is.
    if (p >= min_prob) ++counts_[src.value];
  });
}

// Outgoing rows by source: one walk to count, one to place.
void RuleQueryCache::build_adjacency(const BeliefGraph& graph) {
  adjacency_built_ = true;
  std::size_t rows = 0;
  std::vector<std::uint32_t> count;
  for_each_edge(graph, [&](NodeId src, double) {
    if (src.value >= count.size()) count.resize(std::size_t{src.value} + 1, 0);
    ++count[src.value];
  });
  rows = count.size();
  row_start_.assign(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) row_start_[r + 1] = row_start_[r] + count[r];
  probabilities_.assign(row_start_.back(), 0.0);
  std::vector<std::uint32_t> fill(row_start_.begin(), row_start_.end() - (rows == 0 ? 0 : 1));
  for_each_edge(graph, [&](NodeId src, double p) { probabilities_[fill[src.value]++] = p; });
}

std::size_t RuleQueryCache::degree_outgoing(const BeliefGraph& graph, NodeId node, double min_prob) {
  bind(graph);
  if (!counts_built_) build_counts(graph, min_prob);
  if (std::bit_cast<std::uint64_t>(min_prob) == counts_min_prob_) {
    return node.value < counts_.size() ? counts_[node.value] : 0;
  }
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
