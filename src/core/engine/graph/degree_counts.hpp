// The outgoing degrees of the nodes of one graph value, for callers that
// ask many of them while the graph does not change: the where clauses of a
// rule pass, and the per-node expressions of one metric aggregate.
// BeliefGraph::degree_outgoing walks every edge of the graph on each call,
// so asking it of every node costs nodes times edges; here one walk over
// the edges serves every node.
//
// Two roads, each noted in test builds when it is built:
//   degree.counts  the degree of every node for the first threshold asked,
//                  counted in one walk; every later question with a
//                  threshold of the same bits is one read.
//   degree.rows    asked with another threshold (a per-node min_prob, a
//                  second literal), every node's outgoing edges with their
//                  probabilities, placed in a second walk; a question
//                  counts its node's row.
//
// Why both give degree_outgoing's answer: the walk visits every edge id of
// the graph once, under the source degree_outgoing files it under (the
// newest pending insertion of the id, else its stored record), with the
// probability degree_outgoing compares (the posterior read through the
// log; 0.0 when the mean probability cannot be computed; NaN when there is
// no posterior, which no threshold admits since NaN >= t is false, as
// degree_outgoing skips such an edge). An edge then counts when p >=
// min_prob, the comparison degree_outgoing makes. A node that no edge
// leaves, or that the graph lacks, has degree 0.
//
// Stops: the walks poll for a stop once per edge. A walk that is stopped
// builds nothing, and the question fails with the interrupted error (the
// only error a question can give).
//
// Reuse: the counts name what they were built from by the base's edges
// stamp (edges_stamp.hpp) and the pending changes of edges in the log
// (insertions, by their shared record, and new beliefs, by their bits),
// each in log order. A graph with the same stamp and the same pending edge
// changes has every edge, source and probability the walk read, so its
// degrees are the counted ones: an owner may keep one DegreeCounts while
// graphs come and go (a flow run over its rule passes) and build only when
// the edges changed. Noted in test builds each time the counts are taken
// up again for another graph value:
//   degree.reused  the stamp and the pending edge changes are the ones the
//                  counts were built from.
// The record of each pending insertion is held, so its address is never
// another record's.
//
// Ownership and threads: the caller owns one and asks it from one thread
// at a time. Between two questions about one graph value it checks only
// that it is that value (the same base and log, where they lie): the graph
// must not change while it is asked about it. An owner whose graphs change
// between questions calls recheck() first: the next question then checks
// the stamp and the pending edge changes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::graph {

class DegreeCounts {
 public:
  // graph.degree_outgoing(node, min_prob), or the interrupted error when
  // the run was stopped while the counts were built.
  [[nodiscard]] errors::ExecResult<std::size_t> degree_outgoing(const BeliefGraph& graph, NodeId node,
                                                                double min_prob) {
    // Inline: the question most often asked, of the graph last asked about,
    // with the threshold counted.
    if (asked_about(graph) && counts_built_ && std::bit_cast<std::uint64_t>(min_prob) == counts_min_prob_) {
      return node.value < counts_.size() ? std::size_t{counts_[node.value]} : std::size_t{0};
    }
    return answer(graph, node, min_prob);
  }

  // The counts by node id when they answer degree_outgoing(graph, node,
  // min_prob) for every node without building anything: built for the
  // graph value asked about last, for a threshold of min_prob's bits. A
  // node beyond them has degree 0. For a caller that asks many nodes with
  // one threshold after a first question.
  std::optional<std::span<const std::uint32_t>> counted(const BeliefGraph& graph, double min_prob) const {
    if (asked_about(graph) && counts_built_ && std::bit_cast<std::uint64_t>(min_prob) == counts_min_prob_) {
      return std::span<const std::uint32_t>(counts_);
    }
    return std::nullopt;
  }

  // The next question checks the graph's edges stamp and pending edge
  // changes again, not only that it is the graph value asked about last.
  void recheck() {
    base_ = nullptr;
    deltas_ = nullptr;
    delta_count_ = 0;
  }

 private:
  bool asked_about(const BeliefGraph& graph) const {
    return base_ == &graph.base() && deltas_ == graph.deltas().data() && delta_count_ == graph.deltas().size();
  }
  [[nodiscard]] errors::ExecResult<std::size_t> answer(const BeliefGraph& graph, NodeId node, double min_prob);
  // Keeps what was built when `graph` has the edges it was built from,
  // else starts afresh.
  void bind(const BeliefGraph& graph);
  [[nodiscard]] errors::ExecResult<void> build_counts(const BeliefGraph& graph, double min_prob);
  [[nodiscard]] errors::ExecResult<void> build_rows(const BeliefGraph& graph);

  // The graph value asked about last, where its base and log lie.
  const BeliefGraphInner* base_ = nullptr;
  const GraphDelta* deltas_ = nullptr;
  std::size_t delta_count_ = 0;

  // What the counts were built from: the base's edges stamp and the
  // pending edge changes, in log order.
  struct PendingEdge {
    EdgeId id;
    std::shared_ptr<const EdgeData> inserted;  // an insertion's record; else a new belief
    std::uint64_t alpha_bits = 0;
    std::uint64_t beta_bits = 0;
    bool operator==(const PendingEdge&) const = default;
  };
  std::uint64_t stamp_ = 0;  // 0: nothing built from
  std::vector<PendingEdge> pending_;

  // The degrees of every node for the threshold asked first (by its bits),
  // by node id.
  bool counts_built_ = false;
  std::uint64_t counts_min_prob_ = 0;
  std::vector<std::uint32_t> counts_;
  // Outgoing edges by source node id, as offsets into `probabilities_`
  // (compressed rows); each entry is the edge's mean probability, NaN when
  // the edge has no posterior.
  bool rows_built_ = false;
  std::vector<std::uint32_t> row_start_;
  std::vector<double> probabilities_;
};

}  // namespace nivorel::engine::graph
