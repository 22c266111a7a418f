// What a rule pass reads of its input graph, gathered once per pass: the
// means of the attributes its where clause reads, by node id, and the
// existence probabilities of the edges it asks about.
//
// The input graph does not change while a pass matches, so a column holds
// exactly what the graph's own queries answer for it. An attribute column
// is filled by one walk over the stored records in stored order; the
// probability column reads a stored edge's record when asked. The few ids a
// pending change touches are asked of the graph itself, so pending changes
// count as the graph counts them. An id a column does not cover (beyond its
// dense range, or whose query fails) is reported as such, and the caller
// asks the graph, which gives the same value or the same error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::rule_exec {

// The mean of one attribute of every node, as get_node_attr_with_deltas
// answers, and its precision for a clause that reads more than E[] (means
// alone keep the column small).
//
// Two ways to fill it from the stored nodes, noted in test builds:
//   (general)           each node's record gives its id, and its list is
//                       searched for the attribute, after a walk for the
//                       largest id sizes the column.
//   attr-column.shared  every stored node's id is its position and every
//                       node lists the same names at the base's stride
//                       (BeliefGraphInner::shared_attr_offset), the
//                       attribute among them: the column is one entry per
//                       position, each read at the one offset. The same
//                       beliefs: stride_attr is what stored_attr finds,
//                       every node holds the attribute, and the largest
//                       id is the count less one.
class AttrColumn {
 public:
  AttrColumn(const graph::BeliefGraph& g, std::string_view attr, bool with_precision = false);

  enum class State : std::uint8_t { Unknown, Present, Absent };
  // Unknown: ask the graph.
  State state(graph::NodeId id) const {
    return id.value < state_.size() ? static_cast<State>(state_[id.value]) : State::Unknown;
  }
  // Whether state(id) is Present, known without reading the node's state
  // where every node of the column holds the attribute (false: ask state).
  bool present_throughout(graph::NodeId id) const { return every_present_ && id.value < state_.size(); }
  // Precondition: state(id) == Present.
  double mean(graph::NodeId id) const { return values_[id.value * stride_]; }
  // A hint that state(id) and mean(id) are read soon. It changes nothing.
  void prefetch(graph::NodeId id) const {
    if (id.value >= state_.size()) return;
    __builtin_prefetch(&state_[id.value]);
    __builtin_prefetch(&values_[id.value * stride_]);
  }
  bool has_precision() const { return stride_ == 2; }
  // The ids below which state() reads the column (beyond: Unknown).
  std::size_t size() const { return state_.size(); }
  // Precondition: state(id) == Present and has_precision().
  double precision(graph::NodeId id) const { return values_[id.value * 2 + 1]; }

 private:
  void fill_stored(const graph::BeliefGraphInner& base, std::optional<graph::Sym> sym);
  void fill_shared(const graph::BeliefGraphInner& base, std::uint32_t offset);
  void set(graph::NodeId id, const std::optional<graph::GaussianPosterior>& value);

  // By node id: the mean, followed by the precision when the column holds
  // both (one cache line serves a read of both). Only the entries of nodes
  // whose state is Present are written or read: the storage is not zeroed
  // first, which would write it all once more.
  std::unique_ptr<double[]> values_;
  std::size_t stride_ = 1;
  std::vector<std::uint8_t> state_;  // State by node id
  bool every_present_ = false;       // every state_ is Present
};

// Existence probabilities (prob_mean) of stored edges, read from their
// records when asked: the stored record is the graph's answer for every
// edge whose record the change log does not override
// (BeliefGraph::overridden_edges).
class EdgeProbColumn {
 public:
  explicit EdgeProbColumn(const graph::BeliefGraph& g);

  // The probability, or none when the graph must be asked (the edge is not
  // stored, a pending change touches it, or its query fails).
  std::optional<double> find(graph::EdgeId id) const {
    if (!touched_.empty() && std::binary_search(touched_.begin(), touched_.end(), id.value)) {
      return std::nullopt;
    }
    const std::uint32_t pos = base_->edge_position(id);
    if (pos == graph::PositionIndex::kNone) return std::nullopt;
    errors::ExecResult<double> p = base_->stored_edge_at(pos).mean_probability(*groups_);
    if (!p) return std::nullopt;
    return *p;
  }
  // find for the n edges id_at(0) ... id_at(n - 1), their probabilities
  // written to out: the number answered before the first that find would
  // not answer (n when it answers all).
  template <class IdAt>
  std::size_t fill(std::size_t n, IdAt id_at, double* out) const {
    for (std::size_t i = 0; i < n; ++i) {
      const graph::EdgeId id = id_at(i);
      if (!touched_.empty()) {
        const std::optional<double> p = find(id);
        if (!p) return i;
        out[i] = *p;
        continue;
      }
      const std::uint32_t pos = base_->edge_position(id);
      if (pos == graph::PositionIndex::kNone) return i;
      const graph::StoredEdge& e = base_->stored_edge_at(pos);
      if (!e.is_competing()) {
        out[i] = *e.mean_probability(*groups_);  // an independent edge always answers
        continue;
      }
      errors::ExecResult<double> p = e.mean_probability(*groups_);
      if (!p) return i;
      out[i] = *p;
    }
    return n;
  }

 private:
  const graph::BeliefGraphInner* base_;
  const graph::CompetingGroupTable* groups_;
  std::vector<std::uint32_t> touched_;  // BeliefGraph::overridden_edges
};

}  // namespace nivorel::engine::rule_exec
