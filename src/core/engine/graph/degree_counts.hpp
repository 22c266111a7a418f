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
// Ownership and threads: the caller owns one and asks it from one thread
// at a time. It keys itself by the graph's base and change log: asked
// about another graph value, it starts afresh. The graph must not change
// while it is asked about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::graph {

class DegreeCounts {
 public:
  // graph.degree_outgoing(node, min_prob), or the interrupted error when
  // the run was stopped while the counts were built.
  [[nodiscard]] errors::ExecResult<std::size_t> degree_outgoing(const BeliefGraph& graph, NodeId node,
                                                                double min_prob);

 private:
  // Starts afresh when `graph` is not the graph the counts were built from.
  void bind(const BeliefGraph& graph);
  [[nodiscard]] errors::ExecResult<void> build_counts(const BeliefGraph& graph, double min_prob);
  [[nodiscard]] errors::ExecResult<void> build_rows(const BeliefGraph& graph);

  const BeliefGraphInner* base_ = nullptr;
  const GraphDelta* deltas_ = nullptr;
  std::size_t delta_count_ = 0;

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
