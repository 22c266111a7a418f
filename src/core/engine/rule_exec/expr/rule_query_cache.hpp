// Answers to the structural questions of rule expressions (degree, winner,
// entropy) for one graph that many matches ask about.
//
// A rule pass evaluates its where clause once per candidate match against an
// input graph that does not change during matching; without help, each
// `degree` call walks every edge of the graph. This cache answers degrees
// from counts built once for the graph (graph/degree_counts.hpp) and
// remembers the entropy and winner of each competing group, so repeated
// questions cost a lookup. Every answer is exactly the graph query's answer.
//
// The degree counts may be the caller's (a flow run's, kept across its
// passes): they are built once for graphs whose edges do not change
// (degree_counts.hpp says how they tell). The cache asks them to recheck
// the graph when it is made, since the graphs of earlier passes may have
// changed since.
//
// Ownership and threads: the caller owns the cache (one per pass, or per
// thread) and hands it to each evaluation of a call; it is not shared
// between threads. It keys itself by the graph's base and change log: asked
// about another graph value, it starts afresh. The graph must not change
// while the cache is in use for it (a pass's input graph does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/degree_counts.hpp"

namespace nivorel::engine::rule_exec {

class RuleQueryCache {
 public:
  // With `degrees`, degree questions are answered from those counts (which
  // must outlive the cache), else from counts of its own.
  explicit RuleQueryCache(graph::DegreeCounts* degrees = nullptr)
      : degrees_(degrees != nullptr ? degrees : &own_degrees_) {
    degrees_->recheck();
  }
  RuleQueryCache(const RuleQueryCache&) = delete;
  RuleQueryCache& operator=(const RuleQueryCache&) = delete;

  // graph.degree_outgoing(node, min_prob), or the interrupted error when
  // the run was stopped while the counts were built.
  [[nodiscard]] errors::ExecResult<std::size_t> degree_outgoing(const graph::BeliefGraph& graph, graph::NodeId node,
                                                                double min_prob) {
    return degrees_->degree_outgoing(graph, node, min_prob);
  }
  // DegreeCounts::counted.
  std::optional<std::span<const std::uint32_t>> counted(const graph::BeliefGraph& graph, double min_prob) const {
    return degrees_->counted(graph, min_prob);
  }
  // The entropy of the competing group of (node, edge_type), 0.0 without one.
  double entropy(const graph::BeliefGraph& graph, graph::NodeId node, std::string_view edge_type);
  // graph.winner(node, edge_type, epsilon).
  std::optional<graph::NodeId> winner(const graph::BeliefGraph& graph, graph::NodeId node,
                                      std::string_view edge_type, double epsilon);

 private:
  // Starts afresh when `graph` is not the graph the cache was filled from.
  void bind(const graph::BeliefGraph& graph);

  const graph::BeliefGraphInner* base_ = nullptr;
  const graph::GraphDelta* deltas_ = nullptr;
  std::size_t delta_count_ = 0;

  graph::DegreeCounts own_degrees_;
  graph::DegreeCounts* degrees_;

  struct WinnerKey {
    std::uint32_t group;
    std::uint64_t epsilon_bits;
    bool operator==(const WinnerKey&) const = default;
  };
  struct WinnerKeyHash {
    std::size_t operator()(const WinnerKey& k) const noexcept {
      return graph::IdHash::mix(k.epsilon_bits ^ (static_cast<std::uint64_t>(k.group) << 1));
    }
  };
  std::unordered_map<std::uint32_t, double, graph::IdHash> entropy_;
  std::unordered_map<WinnerKey, std::optional<graph::NodeId>, WinnerKeyHash> winner_;
};

}  // namespace nivorel::engine::rule_exec
