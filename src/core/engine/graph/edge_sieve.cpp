#include "core/engine/graph/edge_sieve.hpp"

#include <utility>

#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph {

EdgeSieve::EdgeSieve(BeliefGraph graph)
    : source_(std::move(graph)), in_place_(!source_.base_is_shared()) {
  if (in_place_) out_ = std::move(source_);
  // In place, the source is the base being changed: a record is read
  // before anything is written over it.
  src_ = in_place_ ? out_.inner_.get() : source_.inner_.get();
  dst_ = &out_.owned_base();
  if (in_place_) dst_->index_new_edges();
  old_count_ = src_->edges_.size();
  if (!in_place_) dst_->edges_.reserve(old_count_);
  const PositionIndex& index = src_->edge_index_;
  if (old_count_ > 0 && index.ids_ascending()) {
    // The array a dense index of the kept edges uses: up to the largest
    // source id (the last one), when that is not far beyond the count.
    const std::uint32_t last = src_->edges_.back().id.value;
    if (std::size_t{last} <= 2 * old_count_ + 1024) by_id_.assign(std::size_t{last} + 1, PositionIndex::kNone);
  }
  indexed_ = !src_->first_edge_.empty();
  if (indexed_) new_position_.reset(new std::uint32_t[old_count_]);
  if (in_place_) {
    NIVOREL_ROAD("sieve.in-place");
  } else {
    NIVOREL_ROAD("sieve.new-base");
  }
}

errors::ExecResult<BeliefGraph> EdgeSieve::finish() {
  run_limits::Poller poll;
  NIVOREL_TRY(poll());
  if (indexed_) note_dropped(next_, old_count_);
  const std::size_t n = written_;
  if (in_place_) dst_->edges_.erase(dst_->edges_.begin() + static_cast<std::ptrdiff_t>(n), dst_->edges_.end());
  // A graph that lost most of its edges gives the room back.
  if (2 * n < dst_->edges_.capacity()) dst_->edges_.shrink_to_fit();
  // The indexes as placing the kept edges one by one into a new base makes
  // them.
  // Ascending ids of n edges are their positions exactly when the last is
  // n - 1.
  if (!by_id_.empty() && (n == 0 || last_id_ == n - 1)) {
    dst_->edge_index_.assign_identity(n);
  } else if (!by_id_.empty() && std::size_t{last_id_} <= 2 * n + 1024) {
    by_id_.resize(std::size_t{last_id_} + 1);
    dst_->edge_index_.assign_ascending(n, last_id_, std::move(by_id_));
  } else {
    dst_->edge_index_.assign(n, [&](std::size_t i) { return dst_->edges_[i].id.value; });
  }
  by_id_ = {};
  NIVOREL_TRY(poll());
  if (!in_place_) dst_->type_indexed_ = src_->type_indexed_;
  if (indexed_ && first_edges_stay_) {
    NIVOREL_ROAD("first-edge.moved");
    // Every entry still names the same edge, at its new position.
    if (!in_place_) dst_->first_edge_ = src_->first_edge_;
    dst_->first_edge_.move_positions([&](std::uint32_t pos) { return new_position_[pos]; });
  } else if (indexed_) {
    NIVOREL_ROAD("first-edge.rebuilt");
    dst_->rebuild_first_edge_index();
  }
  new_position_.reset();
  NIVOREL_TRY(poll());
  BeliefGraph::keep_weights_of_edges(*src_, *dst_);
  if (in_place_) {
    BeliefGraph::drop_off_node_entries(*dst_);
    return std::move(out_);
  }
  // Every node of the source, as a rebuild with all its nodes copies them.
  dst_->strings_ = src_->strings_;
  dst_->nodes_ = src_->nodes_;
  dst_->node_labels_ = src_->node_labels_;
  dst_->attr_names_ = src_->attr_names_;
  dst_->attr_beliefs_ = src_->attr_beliefs_;
  dst_->attr_stride_ = src_->attr_stride_;
  dst_->stride_names_ = src_->stride_names_;
  dst_->node_index_ = src_->node_index_;
  NIVOREL_TRY(poll());
  auto is_node = [&](NodeId id) { return src_->has_node(id); };
  dst_->copy_correlations_from(*src_, is_node);
  if (src_->names_on_nodes() && src_->groups_on_nodes()) {
    dst_->names_ = src_->names_;
    dst_->groups_ = src_->groups_;
  } else {
    dst_->copy_names_and_groups_from(*src_, is_node);
  }
  return std::move(out_);
}

}  // namespace nivorel::engine::graph
