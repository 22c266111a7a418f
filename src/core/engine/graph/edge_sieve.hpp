// Reduces a graph to some of its stored edges, deciding edge by edge in
// stored order, in one pass over the edge records: the graph that
// keep_only_edges gives for the kept edges' ids. It takes the graph: an
// unshared base is changed where it is (each kept record moves down to the
// next free position), a shared one is left to its sharers and the kept
// records go to a new base with copies of everything else.
//
// While the sieve runs, graph() answers every read as the graph did for
// the edges not yet decided (their records, positions and ids stay where
// they were until finish()), so a caller can read an edge before deciding
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::graph {

class EdgeSieve {
 public:
  // Precondition: the graph has no pending changes.
  explicit EdgeSieve(BeliefGraph graph);

  // The graph being reduced, for reads of undecided edges.
  const BeliefGraph& graph() const { return in_place_ ? out_ : source_; }
  const BeliefGraphInner& source() const { return *src_; }

  // Keeps the edges stored at positions [from, to); every position between
  // the previous kept run and this one goes. Runs ascend and do not
  // overlap, each within the edge count; an empty run does nothing.
  void keep_run(std::uint32_t from, std::uint32_t to) {
    if (from >= to) return;
    if (indexed_) note_dropped(next_, from);
    const std::uint32_t first = written_;
    const std::uint32_t count = to - from;
    const auto src_begin = src_->edges_.begin() + from;
    if (in_place_) {
      // Records move down (first <= from): a forward copy reads each
      // before anything is written over it.
      std::copy(src_begin, src_begin + count, dst_->edges_.begin() + first);
    } else {
      dst_->edges_.insert(dst_->edges_.end(), src_begin, src_begin + count);
    }
    const StoredEdge* kept = dst_->edges_.data() + first;
    if (std::uint32_t* to_new = new_position_.get()) {
      for (std::uint32_t k = 0; k < count; ++k) to_new[from + k] = first + k;
    }
    if (!by_id_.empty()) {
      std::uint32_t* by_id = by_id_.data();
      for (std::uint32_t k = 0; k < count; ++k) by_id[kept[k].id.value] = first + k;
    }
    last_id_ = kept[count - 1].id.value;
    written_ = first + count;
    next_ = to;
  }

  // The reduced graph: the edges after the last kept one go. Polls for a
  // stop between its phases; a stopped sieve fails.
  [[nodiscard]] errors::ExecResult<BeliefGraph> finish();

 private:
  // Whether an edge of a type the first-edge index covers goes.
  void note_dropped(std::size_t from, std::size_t to) {
    for (std::size_t q = from; q < to && first_edges_stay_; ++q) {
      const Sym type = src_->edges_[q].type();
      first_edges_stay_ = !(type < src_->type_indexed_.size() && src_->type_indexed_[type]);
    }
  }

  BeliefGraph source_;  // the graph taken, when its base is shared
  BeliefGraph out_;     // the graph made
  bool in_place_;
  const BeliefGraphInner* src_;
  BeliefGraphInner* dst_;
  std::size_t old_count_;
  std::uint32_t written_ = 0;  // edges kept so far
  std::uint32_t next_ = 0;     // the first position not yet decided
  std::uint32_t last_id_ = 0;  // the id of the last kept edge
  // New position by id (PositionIndex::kNone for an edge not kept), up to
  // the largest source id, while source ids ascend; empty otherwise.
  std::vector<std::uint32_t> by_id_;
  // For the first-edge index, when the source has one: new position by old
  // position of every kept edge, and whether no covered edge went.
  bool indexed_;
  std::unique_ptr<std::uint32_t[]> new_position_;
  bool first_edges_stay_ = true;
};

}  // namespace nivorel::engine::graph
