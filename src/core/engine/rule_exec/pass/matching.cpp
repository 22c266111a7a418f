#include "core/engine/rule_exec/pass/matching.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/errors.hpp"
#include "core/engine/query_plan/query_plan.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/join.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "core/engine/rule_exec/where/where_rows.hpp"
#include "core/engine/run_limits/match_budget.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/ast/expr.hpp"
#include "util/road_counts.hpp"
#include "util/small_vector.hpp"
#include "util/thread_spare.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using errors::ExecResult;

// The rows held in `rows` asked their clause (prepared on `where`, which
// batches), in order: evaluated as one batch, and when the batch gives up
// each row asked alone as `memo` asks it, which gives the exact values and
// the first error (rows held as `positions` get their ids first).
// `before()` runs before each row is decided (a poll: its error ends the
// rows), `take(r, holds)` after, false from it stopping the rows. Fails
// with the first error; false when take stopped; the rows are cleared once
// all are taken.
template <class Before, class Take>
errors::ExecResult<bool> ask_rows(WhereRows& rows, WhereMemo& memo, WhereEvaluator& where, bool positions,
                                  Before before, Take take) {
  const bool answered = rows.evaluate(where);
  if (!answered) NIVOREL_ROAD("where.batch-gave-up");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    NIVOREL_TRY(before());
    bool holds = false;
    if (answered) {
      holds = rows.answer(r);
    } else {
      if (positions) rows.rebuild(r);
      NIVOREL_ASSIGN_OR_RETURN(holds, rows.ask(r, memo, where));
    }
    if (!take(r, holds)) return false;
  }
  rows.clear();
  return true;
}

// The memo a loop asks each match through: `clause` with `key`, unless a
// test closed the memo road (every match is then asked anew).
inline WhereMemo memo_for(const ast::ExprAst* clause, WhereMemo::Key key) {
  if (!NIVOREL_ROAD_OPEN("where.memo")) key = {};
  return WhereMemo(clause, key);
}

// The road of a loop that asks each match through `memo`, as the memo
// takes it: no clause, answers kept by id, or the clause asked anew.
inline void note_memo_road(const WhereMemo& memo) {
  if (!memo.asks()) {
    NIVOREL_ROAD("where.none");
  } else if (memo.keeps_answers()) {
    NIVOREL_ROAD("where.memo");
  } else {
    NIVOREL_ROAD("where.per-row");
  }
}

errors::ExecResult<MatchSet> match_nodes(const graph::BeliefGraph& g, const ast::RuleDef& rule, PassPlan& plan) {
  const ast::PatternItem& p = rule.patterns[0];
  const MatchLayout& layout = plan.layout();
  WhereEvaluator& where = plan.where();
  MatchSet out(layout);
  WhereMemo memo = memo_for(plan.row_clause(), plan.row_key());
  note_memo_road(memo);
  MatchBindings b;
  for (std::string_view name : layout.node_names) b.node_bindings.set(name, graph::NodeId());
  const graph::BeliefGraphInner& base = g.base();
  run_limits::Poller poll;
  for (std::size_t i = 0; i < base.node_count(); ++i) {
    NIVOREL_TRY(poll());
    graph::NodeView n = base.node_at(i);
    if (n.label() != p.src.label) continue;
    for (std::size_t s = 0; s < b.node_bindings.size(); ++s) b.node_bindings[s].id = n.id();
    NIVOREL_ASSIGN_OR_RETURN(bool keep, memo.holds(where, b.node_bindings, b.edge_bindings));
    if (!keep) continue;
    graph::NodeId ids[2] = {n.id(), n.id()};
    out.push({ids, layout.node_names.size()}, {});
  }
  return out;
}

namespace {

// The candidates asked in batches of rows, kept in order.
errors::ExecResult<void> ask_in_batches(const CandidateList& cands, bool two_nodes, PassPlan& plan, WhereMemo& memo,
                                        MatchSet& out) {
  const MatchLayout& layout = plan.layout();
  run_limits::Poller poll;
  WhereRows rows(layout);
  for (std::size_t start = 0; start < cands.size(); start += WhereRows::kRows) {
    const std::size_t end = std::min(cands.size(), start + WhereRows::kRows);
    for (std::size_t i = start; i < end; ++i) {
      const EdgeMatchCandidate& c = cands[i];
      const graph::NodeId ids[2] = {two_nodes ? c.src : c.dst, c.dst};
      rows.add({ids, layout.node_names.size()}, {&c.edge, 1});
    }
    NIVOREL_TRY(ask_rows(rows, memo, plan.where(), false, [&] { return poll(); },
                         [&](std::size_t r, bool keep) {
                           if (keep) out.push(rows.nodes(r), rows.edges(r));
                           return true;
                         }));
  }
  return {};
}

}  // namespace

errors::ExecResult<MatchSet> match_edges(const graph::BeliefGraph& g, const ast::RuleDef& rule, PassPlan& plan) {
  const ast::PatternItem& p = rule.patterns[0];
  NIVOREL_ASSIGN_OR_RETURN(std::vector<CandidateList> found, find_pattern_candidates(g, {&p, 1}, NodeLabelTable(g)));
  const CandidateList& cands = found[0];
  const MatchLayout& layout = plan.layout();
  const bool two_nodes = p.dst.var != p.src.var;
  MatchSet out(layout);
  WhereMemo memo = memo_for(plan.row_clause(), plan.row_key());
  if (plan.where_road() == WhereRoad::BatchRows && NIVOREL_ROAD_OPEN("where.batch-rows")) {
    // The clause evaluated for a batch of candidates at a time; the rows
    // are then polled and kept in order, as below.
    NIVOREL_ROAD("where.batch-rows");
    NIVOREL_TRY(ask_in_batches(cands, two_nodes, plan, memo, out));
    return out;
  }

  note_memo_road(memo);
  MatchBindings b;
  for (std::string_view name : layout.node_names) b.node_bindings.set(name, graph::NodeId());
  b.edge_bindings.set(p.edge.var, graph::EdgeId());
  run_limits::Poller poll;
  for (const EdgeMatchCandidate& c : cands) {
    NIVOREL_TRY(poll());
    // With one variable for both ends the destination's binding is what stays.
    b.node_bindings[0].id = two_nodes ? c.src : c.dst;
    if (two_nodes) b.node_bindings[1].id = c.dst;
    b.edge_bindings[0].id = c.edge;
    NIVOREL_ASSIGN_OR_RETURN(bool keep, memo.holds(plan.where(), b.node_bindings, b.edge_bindings));
    if (!keep) continue;
    graph::NodeId ids[2] = {b.node_bindings[0].id, c.dst};
    out.push({ids, layout.node_names.size()}, {&c.edge, 1});
  }
  return out;
}

namespace {

// The in-walk road's candidate list, kept on this thread from one pass to
// the next (util/thread_spare.hpp).
struct WalkListSpare {
  using Buffer = CandidateList;
  static constexpr std::size_t kCapBytes = std::size_t{64} << 20;
};

// The walk's filter for this run: the road's, with the pass's degree counts
// for its degree tests and, when other conjuncts stand beside the tests,
// whether a candidate they are false for can be dropped. Where the counts
// do not answer (a stopped run, or a test closed the road) the walk drops
// nothing and every candidate is asked the whole clause.
WalkProbFilter run_filter(const InWalkRoad& road, WhereEvaluator& where) {
  WalkProbFilter filter = road.filter;
  bool degrees_answer = true;
  if (!filter.degree_tests.empty()) {
    if (const auto counts = where.degree_counts(filter.degree_min_prob);
        counts && NIVOREL_ROAD_OPEN("where.in-walk-degrees")) {
      NIVOREL_ROAD("where.in-walk-degrees");
      filter.degrees = *counts;
    } else {
      filter.degree_tests.clear();
      degrees_answer = false;
    }
  }
  if (filter.asks_rows) {
    // The clause's other conjuncts fail only where a read of an attribute
    // (E or a moment) does: a candidate is dropped only when each answers
    // for its nodes. Its probability answered already, so credible(e)
    // with a literal p answers too, and the degree calls read the counts.
    filter.can_drop = [&where, reads = std::span<const WalkProbFilter::MeanRead>(road.filter.reads),
                       degrees_answer](const EdgeMatchCandidate& c) {
      if (!degrees_answer) return false;
      for (const WalkProbFilter::MeanRead& r : reads) {
        double value = 0.0;
        if (!where.try_mean(r.attr, r.src ? c.src : c.dst, value)) return false;
      }
      return true;
    };
  }
  return filter;
}

// The list positions of the candidates to ask: every one on in-walk-rows,
// else those the walk could not answer (`unanswered`, ascending).
std::vector<std::uint32_t> asked_positions(const CandidateList& cands, std::span<const graph::EdgeId> unanswered,
                                           bool asks_rows) {
  std::vector<std::uint32_t> asked;
  if (asks_rows) {
    NIVOREL_ROAD("where.in-walk-rows");
    asked.resize(cands.size());
    for (std::size_t i = 0; i < cands.size(); ++i) asked[i] = static_cast<std::uint32_t>(i);
    return asked;
  }
  NIVOREL_ROAD("where.in-walk");
  asked.reserve(unanswered.size());
  for (std::size_t i = 0, next = 0; i < cands.size() && next < unanswered.size(); ++i) {
    if (cands[i].edge != unanswered[next]) continue;
    ++next;
    asked.push_back(static_cast<std::uint32_t>(i));
  }
  return asked;
}

// Whether the clause holds for each asked candidate: asked in batches (each
// batch that gives up asks its rows one by one), in order. The answered
// candidates cannot fail, so the first error here is the pass's first.
errors::ExecResult<std::vector<std::uint8_t>> ask_candidates(const CandidateList& cands,
                                                             std::span<const std::uint32_t> asked, bool two_nodes,
                                                             PassPlan& plan, run_limits::Poller& poll) {
  std::vector<std::uint8_t> holds(asked.size(), 0);
  if (asked.empty()) return holds;
  const MatchLayout& layout = plan.layout();
  WhereMemo memo(plan.row_clause(), plan.row_key());
  WhereRows rows(layout);
  assert(plan.where().batches() && "the in-walk road is planned for a clause that batches");
  for (std::size_t start = 0; start < asked.size(); start += WhereRows::kRows) {
    const std::size_t end = std::min(asked.size(), start + WhereRows::kRows);
    for (std::size_t k = start; k < end; ++k) {
      const EdgeMatchCandidate& c = cands[asked[k]];
      const graph::NodeId ids[2] = {two_nodes ? c.src : c.dst, c.dst};
      rows.add({ids, layout.node_names.size()}, {&c.edge, 1});
    }
    NIVOREL_TRY(ask_rows(rows, memo, plan.where(), false, [&] { return poll(); },
                         [&](std::size_t r, bool keep) {
                           holds[start + r] = keep ? 1 : 0;
                           return true;
                         }));
  }
  return holds;
}

// The kept candidates in order, as rows in runs, a poll per run; an asked
// one where it holds.
errors::ExecResult<MatchSet> push_kept(const CandidateList& cands, std::span<const std::uint32_t> asked,
                                       std::span<const std::uint8_t> holds, bool two_nodes,
                                       const MatchLayout& layout, run_limits::Poller& poll) {
  MatchSet out(layout);
  auto push_run = [&](std::size_t first, std::size_t end) -> errors::ExecResult<void> {
    constexpr std::size_t kRun = 4096;
    for (std::size_t at = first; at < end; at += kRun) {
      const std::size_t n = std::min(kRun, end - at);
      NIVOREL_TRY(poll(n));
      out.push_candidates({cands.data() + at, n}, two_nodes);
    }
    return {};
  };
  std::size_t from = 0;  // the first candidate not yet decided
  for (std::size_t k = 0; k < asked.size(); ++k) {
    NIVOREL_TRY(push_run(from, asked[k]));
    if (holds[k] != 0) out.push_candidates({&cands[asked[k]], 1}, two_nodes);
    from = asked[k] + 1;
  }
  NIVOREL_TRY(push_run(from, cands.size()));
  return out;
}

}  // namespace

errors::ExecResult<MatchSet> match_in_walk(const graph::BeliefGraph& g, const ast::RuleDef& rule, PassPlan& plan,
                                           InWalkRoad& road) {
  // A test may close the in-walk road: every candidate is then walked and
  // asked the clause on the edges road.
  if (!NIVOREL_ROAD_OPEN(road.filter.asks_rows ? "where.in-walk-rows" : "where.in-walk")) {
    return match_edges(g, rule, plan);
  }
  const ast::PatternItem& p = rule.patterns[0];
  const std::size_t most = g.base().edge_count() + g.deltas().size();
  const WalkProbFilter filter = run_filter(road, plan.where());
  CandidateWalk walk(g, p, NodeLabelTable(g), filter, util::ThreadSpare<WalkListSpare>::take(most));
  NIVOREL_TRY(walk.check(0));
  CandidateList cands = walk.take(0);
  const bool two_nodes = p.dst.var != p.src.var;
  run_limits::Poller poll;
  const std::vector<std::uint32_t> asked = asked_positions(cands, walk.unanswered(), filter.asks_rows);
  auto matches = [&]() -> errors::ExecResult<MatchSet> {
    NIVOREL_ASSIGN_OR_RETURN(std::vector<std::uint8_t> holds, ask_candidates(cands, asked, two_nodes, plan, poll));
    return push_kept(cands, asked, holds, two_nodes, plan.layout(), poll);
  }();
  util::ThreadSpare<WalkListSpare>::give(std::move(cands));
  return matches;
}

namespace {

using errors::ExecError;
using errors::ExecResult;

// One run of the join over `lists`, the match's row clause asked as the
// plan says: with `ask` false (the join after an error) no clause is asked.
// Stops at the first error of the clause (kept in `failed`) or once the
// budget is spent.
class JoinRun {
 public:
  // `narrowing`: the narrowed candidates' carried values (the first join
  // of a narrowed road), which the run takes: it reorders them in place,
  // and the evaluator reads them from here.
  JoinRun(PassPlan& plan, const JoinRoad& road, WhereMemo& memo, run_limits::MatchBudget& budget, bool ask,
          std::optional<std::vector<CarriedRead>> narrowing = std::nullopt)
      : plan_(plan),
        road_plan_(road),
        where_(plan.where()),
        memo_(memo),
        budget_(budget),
        ask_(ask),
        carried_values_(std::move(narrowing)),
        out_(plan.layout()) {
    road_ = ask ? plan.where_road() : WhereRoad::None;
    // Rows of the narrowed candidates read the values carried beside them,
    // held as positions where the plan says.
    carried_ = ask && carried_values_.has_value();
    if (carried_ && plan.row_clause() != nullptr) where_.carry(*carried_values_);
    positions_ = carried_ && road.rows_as_positions;
    read_ids_ = road.rows_read_ids;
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
    if (positions_) {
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
            reorder_carried(levels);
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
    node_ids_.clear();
    edge_ids_.clear();
    for (const NodeBinding& n : b.nodes()) node_ids_.push_back(n.id);
    for (const EdgeBinding& e : b.edges()) edge_ids_.push_back(e.id);
    out_.push(node_ids_, edge_ids_);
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
  // order too.
  void reorder_carried(std::span<const JoinLevel> levels) {
    for (CarriedRead& read : *carried_values_) {
      const std::span<const std::uint32_t> from = levels[read.pattern].list_positions;
      if (from.empty()) continue;
      std::vector<double> values(from.size());
      for (std::size_t j = 0; j < from.size(); ++j) values[j] = read.values[from[j]];
      read.values.swap(values);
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
  MatchSet out_;
  std::optional<WhereRows> rows_;
  JoinedRowIds ids_;  // rows held as positions: their ids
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

// The variables of a join in order of first binding, as the join lays them
// out. The names view the rule's own patterns, which outlive the matches.
MatchLayout join_layout(const ast::RuleDef& rule, std::span<const std::size_t> order) {
  MatchLayout layout;
  auto add = [](auto& names, std::string_view name) {
    for (std::string_view n : names) {
      if (n == name) return;
    }
    names.push_back(name);
  };
  for (std::size_t i : order) {
    const ast::PatternItem& p = rule.patterns[i];
    add(layout.node_names, p.src.var);
    add(layout.node_names, p.dst.var);
    add(layout.edge_names, p.edge.var);
  }
  return layout;
}

}  // namespace

ExecResult<MatchSources> find_match_sources(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                           const ClauseShape& shape) {
  if (rule.patterns.empty()) {
    return errors::fail(errors::Validation, msg::kNoPatterns);
  }
  MatchSources out;
  const ast::PatternItem& p = rule.patterns[0];
  if (rule.patterns.size() == 1) {
    out.layout.node_names.push_back(p.src.var);
    if (p.dst.var != p.src.var) out.layout.node_names.push_back(p.dst.var);
    if (p.edge.ty == ast::kForNodeType) {
      out.shape = MatchShape::Nodes;
      return out;
    }
    out.shape = MatchShape::Edges;
    out.layout.edge_names.push_back(p.edge.var);
    return out;  // the walk waits for the plan (its road walks them)
  }
  // Candidates, then the join order the query plan gives from their counts:
  // every pass plans afresh from the graph it is given.
  out.shape = MatchShape::Join;
  const NodeLabelTable labels(g);
  // The walk reads every candidate's record: the probabilities a narrowing
  // may read are kept from it where the plan says (PassPlan::walk_probs).
  CandidateWalk walk(g, rule.patterns, labels, PassPlan::walk_probs(g, rule, shape));
  const query_plan::QueryPlan order = query_plan::QueryPlan::from_counts(walk.plan_counts(rule.patterns, labels));
  out.order = order.order;
  out.ordered.reserve(order.order.size());
  out.candidates.reserve(order.order.size());
  // A missing endpoint fails as the first pattern in join order meets it.
  for (std::size_t i : order.order) {
    NIVOREL_TRY(walk.check(i));
    out.ordered.push_back(rule.patterns[i]);
    out.probs.push_back(walk.take_probs(i));
    out.candidates.push_back(walk.take(i));
  }
  out.layout = join_layout(rule, order.order);
  return out;
}

ExecResult<MatchSet> find_planned_matches(const graph::BeliefGraph& g, const ast::RuleDef& rule, PassPlan& plan) {
  struct Run {
    const graph::BeliefGraph& g;
    const ast::RuleDef& rule;
    PassPlan& plan;
    ExecResult<MatchSet> operator()(NodeRoad&) const { return match_nodes(g, rule, plan); }
    ExecResult<MatchSet> operator()(EdgeRoad&) const { return match_edges(g, rule, plan); }
    ExecResult<MatchSet> operator()(InWalkRoad& road) const { return match_in_walk(g, rule, plan, road); }
    ExecResult<MatchSet> operator()(JoinRoad& road) const { return match_join(rule, plan, road); }
  };
  return std::visit(Run{g, rule, plan}, plan.road());
}

}  // namespace nivorel::engine::rule_exec
