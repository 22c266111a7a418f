/*
 * Answers rule queries about outgoing degree, competing-group entropy and group winners against
 * one graph state, memoising the answers until the graph changes. Every query calls bind first,
 * which drops all caches when the base or the pending delta span differs from the last one seen.
 * Degree queries build a compressed adjacency on first use: row_start_ holds each source node's
 * slice of probabilities_, which holds one probability per visible edge. Entropy and winner
 * answers are memoised per competing group, and winners also per epsilon.
 */
#include "core/engine/rule_exec/rule_query_cache.hpp"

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
  // NaN is the default so an edge without a posterior fails every `>=` test in degree_outgoing.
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
  // The same base and the same delta span keep every cached answer; any change to either clears
  // them all.
  if (base_ == &graph.base() && deltas_ == deltas.data() && delta_count_ == deltas.size()) return;
  base_ = &graph.base();
  deltas_ = deltas.data();
  delta_count_ = deltas.size();
  // The adjacency is rebuilt lazily by the next degree query, not here.
  adjacency_built_ = false;
  row_start_.clear();
  probabilities_.clear();
  entropy_.clear();
  winner_.clear();
}

// Mirrors BeliefGraph::degree_outgoing: a stored edge counts under its stored
// source unless a pending insertion of its id exists; a pending insertion
// counts under the source of the newest insertion of that id. Two walks
// over the stored records (count per source, then place each edge's
// probability), the pending insertions placed first within their rows.
void RuleQueryCache::build_adjacency(const BeliefGraph& graph) {
  adjacency_built_ = true;
  const graph::BeliefGraphInner& base = graph.base();
  const graph::CompetingGroupTable& groups = base.competing_groups();
  std::span<const graph::GraphDelta> deltas = graph.deltas();

  struct Pending {
    NodeId src;
    EdgeId id;
  };
  std::vector<Pending> pending;  // newest insertion of each id first
  std::vector<std::uint32_t> touched;  // ids whose stored record a pending change replaces
  // Walking newest first makes the first insertion of an id the one kept; older insertions of it
  // are skipped by none_of.
  for (std::size_t i = deltas.size(); i-- > 0;) {
    if (const auto* ins = deltas[i].get_if<graph::GraphDelta::EdgeInsert>()) {
      if (std::none_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == ins->id; })) {
        pending.push_back({ins->edge->src, ins->id});
        touched.push_back(ins->id.value);
      }
    } else if (const auto* ep = deltas[i].get_if<graph::GraphDelta::EdgePosterior>()) {
      // Posterior changes do not move an edge, but its probability must then be read through the
      // log.
      touched.push_back(ep->edge.value);
    }
  }
  // Sorted so the stored-edge walk can binary_search it.
  std::sort(touched.begin(), touched.end());
  auto is_pending = [&](EdgeId id) {
    return !pending.empty() &&
           std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == id; });
  };

  const std::size_t stored = base.edge_count();
  std::uint32_t max_src = 0;
  for (const Pending& p : pending) max_src = std::max(max_src, p.src.value);
  for (std::size_t pos = 0; pos < stored; ++pos) max_src = std::max(max_src, base.stored_edge_at(pos).src.value);
  // One row per source id up to the largest; with no edges at all there are no rows and row_start_
  // is just {0}.
  const std::size_t rows = stored + pending.size() == 0 ? 0 : static_cast<std::size_t>(max_src) + 1;
  row_start_.assign(rows + 1, 0);
  // Counts go one slot right so the prefix sum makes row_start_[r] row r's start: sources 0,0,2
  // give counts [0,2,0,1], then [0,2,2,3].
  for (const Pending& p : pending) ++row_start_[p.src.value + 1];
  for (std::size_t pos = 0; pos < stored; ++pos) {
    const graph::StoredEdge& e = base.stored_edge_at(pos);
    if (!is_pending(e.id)) ++row_start_[e.src.value + 1];
  }
  for (std::size_t r = 0; r < rows; ++r) row_start_[r + 1] += row_start_[r];
  probabilities_.assign(row_start_.back(), 0.0);
  // fill[r] is the next free slot of row r, advanced as each edge is placed.
  std::vector<std::uint32_t> fill(row_start_.begin(), row_start_.end() - (rows == 0 ? 0 : 1));
  for (const Pending& p : pending) probabilities_[fill[p.src.value]++] = probability(graph, groups, p.id);
  for (std::size_t pos = 0; pos < stored; ++pos) {
    const graph::StoredEdge& e = base.stored_edge_at(pos);
    if (is_pending(e.id)) continue;
    double p;
    // Only edges a delta touches pay for the log lookup; the rest read their stored record
    // directly.
    if (!touched.empty() && std::binary_search(touched.begin(), touched.end(), e.id.value)) {
      p = probability(graph, groups, e.id);
    } else {
      auto mean = e.mean_probability(groups);
      p = mean ? *mean : 0.0;
    }
    probabilities_[fill[e.src.value]++] = p;
  }
}

std::size_t RuleQueryCache::degree_outgoing(const BeliefGraph& graph, NodeId node, double min_prob) {
  bind(graph);
  if (!adjacency_built_) build_adjacency(graph);
  // A node past the last row has no outgoing edges.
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
  // Memoised by group id, so each group's entropy is computed once per bound graph state.
  auto [it, inserted] = entropy_.try_emplace(group->id.value, 0.0);
  if (inserted) it->second = group->posterior.entropy();
  return it->second;
}

std::optional<NodeId> RuleQueryCache::winner(const BeliefGraph& graph, NodeId node,
                                             std::string_view edge_type, double epsilon) {
  bind(graph);
  const graph::CompetingEdgeGroup* group = graph.get_competing_group(node, edge_type);
  if (group == nullptr) return std::nullopt;
  // Keying on epsilon's bits gives each distinct value its own entry, so 0.0 and -0.0 are cached
  // apart.
  WinnerKey key{group->id.value, std::bit_cast<std::uint64_t>(epsilon)};
  auto [it, inserted] = winner_.try_emplace(key, std::nullopt);
  if (inserted) it->second = graph.winner(node, edge_type, epsilon);
  return it->second;
}

}  // namespace nivorel::engine::rule_exec
