#include "core/engine/rule_exec/pass/matching.hpp"

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/query_plan/query_plan.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/pass/roads.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using errors::ExecResult;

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
