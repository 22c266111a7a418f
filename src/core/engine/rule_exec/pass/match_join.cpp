// The join road: several patterns joined in join order over the road's
// candidates (narrowed, if the plan narrowed them), each match asked the row
// clause as it is found, then ordered by edge key. Should a row's clause
// fail, the join runs again over every candidate without it and the whole
// clause is asked of the matches in action order, so that the error
// reported is the first match's.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/match/join.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/pass/roads.hpp"
#include "core/engine/rule_exec/pass/row_asks.hpp"
#include "core/engine/run_limits/match_budget.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using errors::ExecError;
using errors::ExecResult;

// One run of the join over `lists`, the match's row clause asked as the
// plan says: with `ask` false (the join after an error) no clause is asked.
// Stops at the first error of the clause (kept in `failed`) or once the
// budget is spent.
class JoinRun {
 public:
  // `carried`: the narrowed candidates' carried values (the first join of
  // a narrowed road), which the run takes: it reorders them in place, and
  // the evaluator reads them from here.
  JoinRun(PassPlan& plan, const JoinRoad& road, WhereMemo& memo, run_limits::MatchBudget& budget, bool ask,
          std::optional<std::vector<CarriedRead>> carried = std::nullopt)
      : plan_(plan),
        road_plan_(road),
        where_(plan.where()),
        memo_(memo),
        budget_(budget),
        ask_(ask),
        carried_values_(std::move(carried)),
        out_(plan.layout()) {
    road_ = ask ? plan.where_road() : WhereRoad::None;
    // Rows of the narrowed candidates read the values carried beside them,
    // held as positions where the plan says.
    carried_ = ask && carried_values_.has_value();
    if (carried_ && plan.row_clause() != nullptr) where_.carry(*carried_values_);
    positions_ = carried_ && road.rows_as_positions;
    read_ids_ = road.rows_read_ids;
    // The row clause one comparison of two carried values: decided in the
    // join (the plan chose it where the road is open).
    compare_ = carried_ && road_ == WhereRoad::BatchRows && road.compare.has_value();
    if (compare_) return;
    // A test may close the batch roads: every row is then asked anew.
    if (road_ == WhereRoad::BatchRows && !NIVOREL_ROAD_OPEN(positions_ ? "where.narrowed-rows" : "where.batch-rows")) {
      road_ = WhereRoad::PerRow;
      positions_ = false;
    }
    if (road_ == WhereRoad::BatchRows) rows_.emplace(plan.layout());
  }

  MatchSet run(std::span<const CandidateList> lists, std::optional<ExecError>& failed) {
    arena_allocator::ScopedArena arena;
    bool completed = false;
    if (compare_) {
      NIVOREL_ROAD("where.narrowed-compare");
      completed = join_compared(lists, *arena);
    } else if (positions_) {
      // Rows of narrowed candidates read the carried values alone: held as
      // their levels' positions, their ids rebuilt for the rows kept.
      NIVOREL_ROAD("where.narrowed-rows");
      completed = join_patterns(
          road_plan_.ordered, lists, *arena,
          [&](std::span<const std::uint32_t> at) {
            rows_->add_positions(at);
            return !rows_->full() || flush(failed);
          },
          [&](std::span<const JoinLevel> levels) {
            reorder_carried(levels, lists);
            const MatchLayout& layout = plan_.layout();
            ids_ = JoinedRowIds(levels, layout.node_names.size(), layout.edge_names.size());
            rows_->hold_positions(ids_, where_, read_ids_);
          });
    } else {
      // Rows held as their ids, each asked as its road says (take).
      note_ids_road();
      completed = join_patterns(road_plan_.ordered, lists, *arena,
                                [&](const arena_allocator::ArenaMatchBindings& b) { return take(b, failed); });
    }
    if (completed && rows_ && rows_->size() > 0) flush(failed);
    return std::move(out_);
  }

 private:
  // The road of the rows held as ids; the join after an error asks none.
  void note_ids_road() const {
    switch (road_) {
      case WhereRoad::BatchRows:
        NIVOREL_ROAD("where.batch-rows");
        return;
      case WhereRoad::Memo:
      case WhereRoad::PerRow:
        note_memo_road(memo_);
        return;
      case WhereRoad::None:
        if (carried_) {
          NIVOREL_ROAD("where.narrowed");
        } else if (ask_) {
          NIVOREL_ROAD("where.none");
        }
        return;
      case WhereRoad::InWalk:  // one edge pattern only: never a join's
        return;
    }
  }

  // The join whose rows compare two carried values (JoinRoad::compare):
  // the rows are held as their levels' positions, and a row kept gets its
  // ids from them (the ids the join's bindings held), in join order, each
  // admitted by the budget as the batch road admits it. A level's values
  // lie where its candidates do (a bucketed level: one random read each),
  // so each row is held until kCompareRows more have come, its values and
  // candidates asked for as it is held; a join that stops leaves the rows held
  // unused, as the batch road leaves its last batch.
  bool join_compared(std::span<const CandidateList> lists, arena_allocator::Arena& arena) {
    const CarriedCompare& compare = *road_plan_.compare;
    const std::size_t left_level = (*carried_values_)[compare.left].pattern;
    const std::size_t right_level = (*carried_values_)[compare.right].pattern;
    const std::size_t k = road_plan_.ordered.size();
    const double* left = nullptr;
    const double* right = nullptr;
    held_at_.assign(kCompareRows * k, 0);
    std::array<const double*, kCompareRows> held_left{};
    std::array<const double*, kCompareRows> held_right{};
    std::size_t held = 0;
    // The rows held, decided in order: false when the budget is spent.
    // Which rows hold follows the data: they are gathered as bits first,
    // so that only the kept rows are visited, without a branch on each.
    auto decide = [&] {
      std::uint32_t kept = 0;
      for (std::size_t r = 0; r < held; ++r) {
        kept |= static_cast<std::uint32_t>(compare.holds(*held_left[r], *held_right[r])) << r;
      }
      held = 0;
      for (; kept != 0; kept &= kept - 1) {
        const std::uint32_t* at = &held_at_[static_cast<std::size_t>(std::countr_zero(kept)) * k];
        if (!budget_.admit(out_.size())) return false;
        out_.push_with([&](std::uint32_t* ids) { ids_.write(at, ids); });
      }
      return true;
    };
    const bool completed = join_patterns(
        road_plan_.ordered, lists, arena,
        [&](std::span<const std::uint32_t> at) {
          held_left[held] = left + at[left_level];
          held_right[held] = right + at[right_level];
          __builtin_prefetch(held_left[held]);
          __builtin_prefetch(held_right[held]);
          ids_.prefetch(at.data());
          std::uint32_t* to = &held_at_[held * k];
          if (k == 2) {  // the common join of two patterns: two words, no loop
            to[0] = at[0];
            to[1] = at[1];
          } else {
            for (std::size_t d = 0; d < k; ++d) to[d] = at[d];  // a few words: no call
          }
          return ++held < kCompareRows || decide();
        },
        [&](std::span<const JoinLevel> levels) {
          reorder_carried(levels, lists);
          const MatchLayout& layout = plan_.layout();
          ids_ = JoinedRowIds(levels, layout.node_names.size(), layout.edge_names.size());
          left = (*carried_values_)[compare.left].values.data();
          right = (*carried_values_)[compare.right].values.data();
        });
    return completed && decide();
  }

  // A joined match stored as its bindings hold it.
  void push(const arena_allocator::ArenaMatchBindings& b) {
    node_ids_.clear();
    edge_ids_.clear();
    for (const NodeBinding& n : b.nodes()) node_ids_.push_back(n.id);
    for (const EdgeBinding& e : b.edges()) edge_ids_.push_back(e.id);
    out_.push(node_ids_, edge_ids_);
  }

  // One joined match: false stops the join.
  bool take(const arena_allocator::ArenaMatchBindings& b, std::optional<ExecError>& failed) {
    switch (road_) {
      case WhereRoad::BatchRows:
        rows_->add(b.nodes(), b.edges());
        return !rows_->full() || flush(failed);
      case WhereRoad::Memo:
      case WhereRoad::PerRow: {
        auto keep = memo_.holds(where_, b.nodes(), b.edges());
        if (!keep) {
          failed = std::move(keep.error());
          return false;
        }
        if (!*keep) return true;
        break;
      }
      case WhereRoad::None:
      case WhereRoad::InWalk:  // one edge pattern only: never a join's
        break;
    }
    if (!budget_.admit(out_.size())) return false;
    push(b);
    return true;
  }

  // The held rows in order: false when one fails or the budget is spent.
  // A join that stops leaves its last batch unused, as it would have left
  // the matches after the stop.
  bool flush(std::optional<ExecError>& failed) {
    ExecResult<bool> go = ask_rows(*rows_, memo_, where_, positions_, [] { return ExecResult<void>(); },
                                   [&](std::size_t r, bool keep) {
                                     if (!keep) return true;
                                     if (!budget_.admit(out_.size())) return false;
                                     if (positions_) {
                                       rows_->push_to(r, out_);
                                     } else {
                                       out_.push(rows_->nodes(r), rows_->edges(r));
                                     }
                                     return true;
                                   });
    if (!go) {
      failed = std::move(go.error());
      return false;
    }
    return *go;
  }

  // A level that reads buckets reads its carried values in the buckets'
  // order too; deferred values are read in the order the level reads its
  // candidates (`lists`: the levels' lists).
  void reorder_carried(std::span<const JoinLevel> levels, std::span<const CandidateList> lists) {
    for (CarriedRead& read : *carried_values_) {
      if (read.deferred) {
        fill_deferred(read, levels[read.pattern], lists[read.pattern].size());
        continue;
      }
      const std::span<const std::uint32_t> from = levels[read.pattern].list_positions;
      if (from.empty()) continue;
      std::vector<double> values(from.size());
      for (std::size_t j = 0; j < from.size(); ++j) values[j] = read.values[from[j]];
      read.values.swap(values);
    }
  }

  // A deferred read's values for the `count` candidates of `level`, in the
  // order the level reads them, from the prepared row clause's columns:
  // the same values the narrowing would have read. One the row clause
  // does not read is left empty: no row reads it.
  void fill_deferred(CarriedRead& read, const JoinLevel& level, std::size_t count) {
    read.deferred = false;
    const std::span<const std::string_view> attrs = where_.resolved().attrs();
    const auto attr = std::find(attrs.begin(), attrs.end(), read.attr);
    if (where_.prepared() == nullptr || attr == attrs.end()) return;
    const auto index = static_cast<std::uint32_t>(attr - attrs.begin());
    const bool src = read.slot == level.src_slot;
    read.values.resize(count);
    // The nodes lie anywhere in the columns: each asked for a few
    // candidates ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t j = 0; j < count; ++j) {
      if (j + kAhead < count) {
        const EdgeMatchCandidate& next = level.candidates[j + kAhead];
        where_.prefetch_mean(index, src ? next.src : next.dst);
      }
      const EdgeMatchCandidate& c = level.candidates[j];
      // Not reached: every candidate answered the narrowing's check, which
      // reads the same column.
      [[maybe_unused]] const bool answered = where_.try_mean(index, src ? c.src : c.dst, read.values[j]);
      assert(answered && "a deferred carried read does not answer");
    }
  }

  PassPlan& plan_;
  const JoinRoad& road_plan_;
  WhereEvaluator& where_;
  WhereMemo& memo_;
  run_limits::MatchBudget& budget_;
  bool ask_;
  // The narrowed candidates' carried values, this run's (reorder_carried).
  std::optional<std::vector<CarriedRead>> carried_values_;
  WhereRoad road_;
  bool carried_;
  bool positions_;  // rows held as positions (JoinRoad::rows_as_positions)
  bool read_ids_;   // JoinRoad::rows_read_ids
  bool compare_;    // rows decided by JoinRoad::compare
  // join_compared: how many rows it holds, and their levels' positions.
  static constexpr std::size_t kCompareRows = 32;  // the bits of a word
  std::vector<std::uint32_t> held_at_;
  MatchSet out_;
  std::optional<WhereRows> rows_;
  JoinedRowIds ids_;  // rows held as positions (or compared): their ids
  util::SmallVector<graph::NodeId, 4> node_ids_;
  util::SmallVector<graph::EdgeId, 2> edge_ids_;
};

// The join after a row's clause failed (`failed`): again over every
// candidate (`all`) without asking it, then the whole clause asked of the
// matches in action order, so that the error reported is the first
// match's.
ExecResult<MatchSet> second_join(PassPlan& plan, const JoinRoad& road, std::span<const CandidateList> all,
                                 WhereMemo& memo, run_limits::MatchBudget& budget, ExecError failed_first) {
  std::optional<ExecError> failed;
  MatchSet matches = JoinRun(plan, road, memo, budget, false).run(all, failed);
  NIVOREL_TRY(budget.status());
  matches.sort_by_edge_key();
  std::optional<ExecError> first;
  matches.retain([&](std::size_t i) {
    if (first) return false;
    MatchBindings b = matches.bindings(i);
    auto keep = memo.holds(plan.where(), b.node_bindings, b.edge_bindings);
    if (!keep) {
      first = std::move(keep.error());
      return false;
    }
    return *keep;
  });
  // The same clauses on the same graph fail again; a clause that does not
  // would mean an impure evaluation, reported as the error first seen.
  return util::fail(first ? std::move(*first) : std::move(failed_first));
}

// The first join's lists: the narrowed ones where the narrowing made some,
// the others as found, moved beside them (and moved back by the same call
// should the join run again on all).
void swap_unnarrowed(std::vector<CandidateList>& all, Narrowing& narrowing) {
  for (std::size_t d = 0; d < all.size(); ++d) {
    if (narrowing.narrowed[d] == 0) all[d].swap(narrowing.candidates[d]);
  }
}

}  // namespace

ExecResult<MatchSet> match_join(const ast::RuleDef& rule, PassPlan& plan, JoinRoad& road) {
  const MatchLayout& layout = plan.layout();
  run_limits::MatchBudget budget(rule.name, layout.node_names.size(), layout.edge_names.size());
  // The whole clause's memo serves the rows too when nothing was narrowed.
  WhereMemo memo = memo_for(plan.clause(), plan.clause_key());
  // The run's own lists and carried values, taken from the road.
  std::vector<CandidateList> all = std::move(road.candidates);
  std::optional<Narrowing> narrowing = std::move(road.narrowing);
  std::optional<ExecError> failed;
  MatchSet matches;
  if (narrowing) {
    WhereMemo row_memo(plan.row_clause(), plan.row_key());
    swap_unnarrowed(all, *narrowing);
    matches = JoinRun(plan, road, row_memo, budget, true, std::move(narrowing->carried))
                  .run(narrowing->candidates, failed);
  } else {
    matches = JoinRun(plan, road, memo, budget, true).run(all, failed);
  }
  NIVOREL_TRY(budget.status());  // too many matches, or stopped: nothing of the join is used
  if (!failed) {
    matches.sort_by_edge_key();
    matches.hold(budget.keep(matches.size()));
    return matches;
  }

  // A row's clause failed. Narrowing leaves no row that can fail; were one
  // to, the whole clause is asked as without narrowing.
  NIVOREL_ROAD("where.second-join");
  if (narrowing) {
    assert(false && "a row of a narrowed join failed its clause");
    swap_unnarrowed(all, *narrowing);
    plan.where().prepare(plan.clause(), layout);
  }
  matches = MatchSet();  // the budget's reservation serves the second join
  return second_join(plan, road, all, memo, budget, std::move(*failed));
}

}  // namespace nivorel::engine::rule_exec
