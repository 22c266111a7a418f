// The edges road: one edge pattern's candidates, walked when the road runs,
// in edge id order, each asked the clause in batches (batch-rows) or
// through the memo (memo, per-row, none).
#include <algorithm>
#include <string_view>
#include <vector>

#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/pass/roads.hpp"
#include "core/engine/rule_exec/pass/row_asks.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::rule_exec {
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

}  // namespace nivorel::engine::rule_exec
