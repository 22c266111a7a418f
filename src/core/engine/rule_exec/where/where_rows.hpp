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
//
// A join's rows whose clause reads only values carried beside the
// candidates (narrowed rows) are held as their levels' positions alone
// (hold_positions): a clause that reads only the carried values is
// evaluated from them alone (other clauses have the batch's ids rebuilt
// first), and the caller rebuilds the ids of the rows it keeps or asks
// alone (rebuild), so a row the clause drops costs the copy of its
// positions only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/joined_rows.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

// Matches held for a batch of their where clause (the road files' batch-rows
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
  // From now on rows are held as positions (add_positions), their ids
  // rebuilt with `ids`, which outlives the rows; ids counts as many node
  // and edge slots as the layout. The values `evaluator` reads carried
  // beyond the first level (in the order the join hands their positions)
  // are fetched as each row is added. With `read_ids` (the plan's
  // rows_read_ids) each batch gets its rows' ids before it is evaluated;
  // else only the rows asked one by one and those kept do.
  void hold_positions(const JoinedRowIds& ids, const WhereEvaluator& evaluator, bool read_ids) {
    joined_ = &ids;
    read_ids_ = read_ids;
    levels_ = ids.levels();
    if (at_.size() < kRows * levels_) at_.resize(kRows * levels_);
    fetched_.clear();
    for (const CarriedRead* read : evaluator.carried_reads()) {
      if (read == nullptr || read->pattern == 0 || read->pattern >= levels_) continue;
      const Fetched f{read->values.data(), static_cast<std::uint32_t>(read->pattern)};
      if (std::find(fetched_.begin(), fetched_.end(), f) == fetched_.end()) fetched_.push_back(f);
    }
  }
  // Precondition: !full(), hold_positions; `at` holds the levels' positions.
  void add_positions(std::span<const std::uint32_t> at) {
    // The first level's values are read in order; a later level's lie
    // where its bucket group does, one random read each, wanted when the
    // batch is evaluated, up to a batch later: asked for now. A hint only.
    for (const Fetched& f : fetched_) __builtin_prefetch(f.values + at[f.level]);
    std::uint32_t* to = at_.data() + size_ * levels_;
    if (levels_ == 2) {
      // The common join of two patterns, without a loop's bookkeeping.
      to[0] = at[0];
      to[1] = at[1];
    } else {
      for (std::uint32_t a : at) *to++ = a;
    }
    ++size_;
  }
  // Rows held as positions: writes row `row`'s ids where nodes(row),
  // edges(row) and ask(row) read them.
  void rebuild(std::size_t row);
  // Rows held as positions: row `row` appended to `out` (its layout's).
  void push_to(std::size_t row, MatchSet& out) const {
    const std::uint32_t* at = at_.data() + row * levels_;
    out.push_with([&](std::uint32_t* ids) { joined_->write(at, ids); });
  }
  void clear() { size_ = 0; }

  // Evaluates the clause prepared on `evaluator` (batches() true for it)
  // for every row on the batch road: true when it answered them all
  // (answer() then tells each), false when it gave up.
  bool evaluate(WhereEvaluator& evaluator) {
    // Rows held as positions get their ids first only when the clause
    // reads more than the carried values (hold_positions).
    if (read_ids_) {
      for (std::size_t r = 0; r < size_; ++r) rebuild(r);
    }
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
  const JoinedRowIds* joined_ = nullptr;  // rows held as positions: their ids
  bool read_ids_ = false;                 // hold_positions
  // Carried values of a level after the first that the clause reads, by
  // that level's positions.
  struct Fetched {
    const double* values;
    std::uint32_t level;
    bool operator==(const Fetched&) const = default;
  };
  util::SmallVector<Fetched, 2> fetched_;
  MatchBindings bindings_;  // the layout's names, for a per-row ask
};

}  // namespace nivorel::engine::rule_exec
