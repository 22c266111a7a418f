// Matches held back so that their where clause is evaluated for a batch of
// them at once (WhereEvaluator::holds_rows), for a clause asked anew for
// every match (the batch-rows roads of pass_plan.hpp).
//
// The caller adds matches in its own order and, once the batch is full (or
// its matches are done), evaluates it: either the batch road answers every
// row, or each row is asked on the per-row road in order, which gives the
// exact values and errors. The caller then keeps the rows that hold in
// order, so matches, errors and budget checks come out as if each match
// had been asked alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"

namespace nivorel::engine::rule_exec {

// Matches held for a batch of their where clause (matching.cpp's batch-rows
// road).
class WhereRows {
 public:
  static constexpr std::size_t kRows = RuleExpr::kBatchRows;

  // Rows bound as `layout` names them; the names must outlive the rows.
  explicit WhereRows(const MatchLayout& layout);

  std::size_t size() const { return size_; }
  bool full() const { return size_ == kRows; }
  // Precondition: !full(); the spans hold the layout's node and edge counts.
  void add(std::span<const NodeBinding> nodes, std::span<const EdgeBinding> edges) {
    graph::NodeId* n = &nodes_[size_ * node_count_];
    for (const NodeBinding& b : nodes) *n++ = b.id;
    graph::EdgeId* e = &edges_[size_ * edge_count_];
    for (const EdgeBinding& b : edges) *e++ = b.id;
    ++size_;
  }
  void add(std::span<const graph::NodeId> nodes, std::span<const graph::EdgeId> edges) {
    graph::NodeId* n = &nodes_[size_ * node_count_];
    for (graph::NodeId id : nodes) *n++ = id;
    graph::EdgeId* e = &edges_[size_ * edge_count_];
    for (graph::EdgeId id : edges) *e++ = id;
    ++size_;
  }
  // The same for a join's row, with the list position of each level's
  // candidate (where carried values are read, WhereEvaluator::carry).
  void add(std::span<const NodeBinding> nodes, std::span<const EdgeBinding> edges,
           std::span<const std::uint32_t> at) {
    if (at_.size() < kRows * at.size()) at_.resize(kRows * at.size());
    levels_ = at.size();
    // A loop, not std::copy: a call to memmove per row costs more than the
    // two or three positions it copies.
    std::uint32_t* to = at_.data() + size_ * levels_;
    for (std::uint32_t a : at) *to++ = a;
    add(nodes, edges);
  }
  void clear() { size_ = 0; }

  // Evaluates the clause prepared on `evaluator` (batches() true for it)
  // for every row on the batch road: true when it answered them all
  // (answer() then tells each), false when it gave up.
  bool evaluate(WhereEvaluator& evaluator) {
    return evaluator.holds_rows(nodes_, edges_, size_, answers_, at_.data(), levels_);
  }
  bool answer(std::size_t row) const { return answers_[row] != 0; }
  // Row `row` asked on the per-row road, as the memo asks it.
  errors::ExecResult<bool> ask(std::size_t row, WhereMemo& memo, WhereEvaluator& evaluator);

  std::span<const graph::NodeId> nodes(std::size_t row) const {
    return {nodes_.data() + row * node_count_, node_count_};
  }
  std::span<const graph::EdgeId> edges(std::size_t row) const {
    return {edges_.data() + row * edge_count_, edge_count_};
  }

 private:
  std::size_t node_count_;
  std::size_t edge_count_;
  std::size_t size_ = 0;
  std::vector<graph::NodeId> nodes_;  // row after row, node_count_ each
  std::vector<graph::EdgeId> edges_;  // row after row, edge_count_ each
  std::vector<std::uint8_t> answers_;
  std::vector<std::uint32_t> at_;  // row after row, levels_ list positions each
  std::size_t levels_ = 0;
  MatchBindings bindings_;  // the layout's names, for a per-row ask
};

}  // namespace nivorel::engine::rule_exec
