// The nodes road: one node pattern's matches are the base's stored nodes of
// its label, in stored order, each asked the clause through the memo.
#include <string_view>

#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/pass/roads.hpp"
#include "core/engine/rule_exec/pass/row_asks.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::rule_exec {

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

}  // namespace nivorel::engine::rule_exec
