// The matches of one rule pass, compactly: the variable names once, then one
// row of ids per match (node ids, then edge ids, in the order the names
// list them). Millions of matches cost a few words each; rows are kept in
// fixed-size blocks, so growing never copies them, and ordering copies the
// rows once into their new order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/run_limits/working_memory.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

// Variable names of every match of a pass; they view the rule's texts.
struct MatchLayout {
  util::SmallVector<std::string_view, 4> node_names;
  util::SmallVector<std::string_view, 2> edge_names;
  std::size_t stride() const { return node_names.size() + edge_names.size(); }
};

// The matches of a pass, from the matching to the actions (rule_pass.cpp).
class MatchSet {
 public:
  MatchSet() = default;
  explicit MatchSet(MatchLayout layout);
  // Frees the rows block by block, polling between blocks: once the run
  // has been stopped, what is left goes to the background thread
  // (run_limits/background_disposal.hpp), so that the stop is answered
  // without waiting for millions of rows to be freed.
  ~MatchSet();
  MatchSet(MatchSet&&) noexcept = default;
  MatchSet& operator=(MatchSet&&) noexcept = default;

  const MatchLayout& layout() const { return layout_; }
  std::size_t size() const { return in_stored_order_ ? stored_ : order_.size(); }
  bool empty() const { return size() == 0; }

  // Appends a match: node ids then edge ids, in layout order.
  void push(std::span<const graph::NodeId> nodes, std::span<const graph::EdgeId> edges) {
    const std::size_t in_block = stored_ & (kBlockRows - 1);
    if (in_block == 0) add_block();
    std::uint32_t* out = blocks_.back().get() + in_block * stride_;
    for (graph::NodeId n : nodes) *out++ = n.value;
    for (graph::EdgeId e : edges) {
      *out++ = e.value;
      max_edge_ = std::max(max_edge_, e.value);
    }
    if (!in_stored_order_) order_.push_back(static_cast<std::uint32_t>(stored_));
    ++stored_;
  }
  // Appends a match that write(out) writes: node ids then edge ids, in
  // layout order, to out[0, stride).
  template <class Write>
  void push_with(Write&& write) {
    const std::size_t in_block = stored_ & (kBlockRows - 1);
    if (in_block == 0) add_block();
    std::uint32_t* out = blocks_.back().get() + in_block * stride_;
    write(out);
    for (std::size_t j = layout_.node_names.size(); j < stride_; ++j) max_edge_ = std::max(max_edge_, out[j]);
    if (!in_stored_order_) order_.push_back(static_cast<std::uint32_t>(stored_));
    ++stored_;
  }
  // Appends one match per candidate of an edge pattern whose layout is
  // (source, destination, edge), or (destination, edge) when one variable
  // names both ends (`two_nodes` false): as push would, row by row.
  void push_candidates(std::span<const EdgeMatchCandidate> cands, bool two_nodes);
  // Match i's ids (in the set's current order).
  std::span<const std::uint32_t> row(std::size_t i) const {
    return stored(in_stored_order_ ? static_cast<std::uint32_t>(i) : order_[i]);
  }
  graph::NodeId node(std::size_t i, std::size_t slot) const { return graph::NodeId(row(i)[slot]); }
  graph::EdgeId edge(std::size_t i, std::size_t slot) const {
    return graph::EdgeId(row(i)[layout_.node_names.size() + slot]);
  }
  // Match i with the layout's names.
  MatchBindings bindings(std::size_t i) const;
  // Keeps the process's working memory reserved for these matches until
  // they are freed.
  void hold(run_limits::Reservation memory) { memory_ = std::move(memory); }

  // Orders multi-pattern matches by their edge key: the match's edge ids
  // sorted ascending, compared lexicographically. Stable: matches with equal
  // keys keep their order.
  void sort_by_edge_key();
  // Keeps the matches for which keep(i) holds, in order.
  template <class Pred>
  void retain(Pred&& keep) {
    if (in_stored_order_) {
      order_.resize(stored_);
      for (std::size_t i = 0; i < stored_; ++i) order_[i] = static_cast<std::uint32_t>(i);
      in_stored_order_ = false;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (keep(i)) order_[out++] = order_[i];
    }
    order_.resize(out);
  }

 private:
  static constexpr unsigned kBlockShift = 14;  // rows per block: a power of two
  static constexpr std::size_t kBlockRows = std::size_t{1} << kBlockShift;

  std::span<const std::uint32_t> stored(std::uint32_t r) const {
    return {blocks_[r >> kBlockShift].get() + (r & (kBlockRows - 1)) * stride_, stride_};
  }

  void add_block();
  // sort_by_edge_key's roads. packed: each match's key packed above its
  // position in one Word (id_bits per edge id, pos_bits for the position,
  // together at most the Word's bits), radix sorted on the key bits; a
  // least-significant-digit radix sort is stable and the positions start
  // ascending, so equal keys keep their order, and two packed keys compare
  // as the lexicographic comparison of their sorted ids does (each id
  // fills its own field of equal width). compared: any width, the keys
  // compared by a stable sort. Both give the same order.
  template <class Word>
  void sort_packed(unsigned id_bits, unsigned pos_bits);
  void sort_compared();
  // Copies the rows into new blocks in the order row_at(i) gives (stored
  // row numbers, i < size()), which becomes the set's order, so that
  // reading the matches in order reads memory in order.
  template <class RowAt>
  void store_rows(RowAt row_at);

  run_limits::Reservation memory_;  // first: given back after the rows are freed
  MatchLayout layout_;
  std::size_t stride_ = 1;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::size_t stored_ = 0;             // rows pushed
  std::uint32_t max_edge_ = 0;         // the largest edge id pushed
  // Matches in the order they were stored: row i is match i, and order_
  // is not kept (growing it would copy it, a pause in the middle of the
  // join that grows with the number of matches).
  bool in_stored_order_ = true;
  std::vector<std::uint32_t> order_;   // otherwise, row numbers in match order
};

}  // namespace nivorel::engine::rule_exec
