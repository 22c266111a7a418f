// What a rule pass reads of its input graph, gathered once per pass: the
// means of the attributes its where clause reads, by node id, and the
// existence probabilities of the candidate edges it asks about, by edge id.
//
// The input graph does not change while a pass matches, so a column holds
// exactly what the graph's own queries answer for it. A column is filled by
// one walk over the stored records in stored order; the few ids a pending
// change touches are asked of the graph itself, so pending changes count as
// the graph counts them. An id the column does not cover (beyond its dense
// range, or whose query fails) is reported as such, and the caller asks the
// graph, which gives the same value or the same error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/candidates.hpp"

namespace nivorel::engine::rule_exec {

// The mean of one attribute of every node, as get_node_attr_with_deltas
// answers (E[] reads nothing else; means alone keep the column small).
class AttrColumn {
 public:
  AttrColumn(const graph::BeliefGraph& g, std::string_view attr);

  enum class State : std::uint8_t { Unknown, Present, Absent };
  // Unknown: ask the graph.
  State state(graph::NodeId id) const {
    return id.value < state_.size() ? static_cast<State>(state_[id.value]) : State::Unknown;
  }
  // Precondition: state(id) == Present.
  double mean(graph::NodeId id) const { return means_[id.value]; }

 private:
  void set(graph::NodeId id, const std::optional<graph::GaussianPosterior>& value);

  std::vector<double> means_;
  std::vector<std::uint8_t> state_;  // State by node id
};

// Existence probabilities (prob_mean) of the edges of some candidate lists.
class EdgeProbColumn {
 public:
  EdgeProbColumn(const graph::BeliefGraph& g, std::span<const CandidateList* const> lists);

  // The probability, or nullptr when the graph must be asked.
  const double* find(graph::EdgeId id) const {
    if (id.value >= known_.size() || known_[id.value] == 0) return nullptr;
    return &values_[id.value];
  }

 private:
  std::vector<double> values_;
  std::vector<std::uint8_t> known_;  // by edge id
};

}  // namespace nivorel::engine::rule_exec
