// The in-walk road: one edge pattern whose clause the candidate walk answers
// from each edge's record (pass_plan.hpp says when and why it agrees). The
// walk keeps the candidates the clause holds for and those it could not
// answer; the latter (on in-walk-rows, every candidate kept) are asked here
// in batches, in edge id order, and the others are matches as they are.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/pass/roads.hpp"
#include "core/engine/rule_exec/pass/row_asks.hpp"
#include "core/engine/rule_exec/where/node_test_bits.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/thread_spare.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// The in-walk road's candidate list, kept on this thread from one pass to
// the next (util/thread_spare.hpp).
struct WalkListSpare {
  using Buffer = CandidateList;
  static constexpr std::size_t kCapBytes = std::size_t{64} << 20;
};

// The tag of the in-walk road `filter` runs (pass_plan.hpp).
[[maybe_unused]] const char* where_tag(const WalkProbFilter& filter) {
  if (filter.asks_rows) return "where.in-walk-rows";
  return filter.node_tests.empty() ? "where.in-walk" : "where.in-walk-nodes";
}

// The walk's filter for this run: the road's, with the pass's degree counts
// for its degree tests, its node tests' bits (`bits` holds them) and, when
// other conjuncts stand beside the tests, whether a candidate they are
// false for can be dropped. Where the counts do not answer (a stopped run,
// or a test closed the road) the walk drops nothing and every candidate is
// asked the whole clause.
WalkProbFilter run_filter(const InWalkRoad& road, WhereEvaluator& where, std::vector<std::uint8_t>& bits) {
  WalkProbFilter filter = road.filter;
  bool degrees_answer = true;
  if (!filter.degree_tests.empty()) {
    if (const auto counts = where.degree_counts(filter.degree_min_prob);
        counts && NIVOREL_ROAD_OPEN("where.in-walk-degrees")) {
      filter.degrees = *counts;  // the walk notes where.in-walk-degrees where it tests them
    } else {
      filter.degree_tests.clear();
      degrees_answer = false;
    }
  }
  if (!filter.node_tests.empty()) {
    if (degrees_answer) {
      // The degree tests are decided with the node tests, from the same
      // counts; a candidate whose tests are decided at both ends is
      // dropped where they are false (every read of the clause answers).
      bits = node_test_bits(where, filter.node_tests, filter.degree_tests, filter.degrees);
      filter.node_bits = bits;
      filter.degree_tests.clear();
    } else {
      filter.node_tests.clear();
      filter.asks_rows = true;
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
                                           const WalkProbFilter& filter) {
  std::vector<std::uint32_t> asked;
  if (filter.asks_rows) {
    NIVOREL_ROAD("where.in-walk-rows");
    asked.resize(cands.size());
    for (std::size_t i = 0; i < cands.size(); ++i) asked[i] = static_cast<std::uint32_t>(i);
    return asked;
  }
  if (filter.node_tests.empty()) {
    NIVOREL_ROAD("where.in-walk");
  } else {
    NIVOREL_ROAD("where.in-walk-nodes");
  }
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
  if (!NIVOREL_ROAD_OPEN(where_tag(road.filter))) {
    return match_edges(g, rule, plan);
  }
  const ast::PatternItem& p = rule.patterns[0];
  const std::size_t most = g.base().edge_count() + g.deltas().size();
  std::vector<std::uint8_t> node_bits;
  const WalkProbFilter filter = run_filter(road, plan.where(), node_bits);
  CandidateWalk walk(g, p, NodeLabelTable(g), filter, util::ThreadSpare<WalkListSpare>::take(most));
  NIVOREL_TRY(walk.check(0));
  CandidateList cands = walk.take(0);
  const bool two_nodes = p.dst.var != p.src.var;
  run_limits::Poller poll;
  const std::vector<std::uint32_t> asked = asked_positions(cands, walk.unanswered(), filter);
  auto matches = [&]() -> errors::ExecResult<MatchSet> {
    NIVOREL_ASSIGN_OR_RETURN(std::vector<std::uint8_t> holds, ask_candidates(cands, asked, two_nodes, plan, poll));
    return push_kept(cands, asked, holds, two_nodes, plan.layout(), poll);
  }();
  util::ThreadSpare<WalkListSpare>::give(std::move(cands));
  return matches;
}

}  // namespace nivorel::engine::rule_exec
