#include "core/engine/rule_exec/pass/pass_plan.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_prefilter.hpp"

namespace nivorel::engine::rule_exec {

PassPlan PassPlan::make(const ast::RuleDef& rule, const ClauseShape& shape, MatchSources& sources,
                        WhereEvaluator& where, const ResolvedActions& actions) {
  PassPlan plan;
  plan.shape_ = sources.shape;
  const MatchLayout& layout = sources.layout;
  plan.clause_ = rule.where_expr ? &*rule.where_expr : nullptr;
  // One edge id can be in several matches of a join only.
  const bool edges_repeat = plan.shape_ == MatchShape::Join;
  if (plan.clause_ != nullptr) plan.clause_key_ = WhereMemo::key_for(*plan.clause_, layout, edges_repeat);
  where.prepare(plan.clause_, layout);
  plan.row_clause_ = plan.clause_;
  plan.row_key_ = plan.clause_key_;

  // Conjuncts that read one pattern narrow its candidates before a join
  // when no row can fail the clause; the rows are then asked what is left,
  // its reads of the narrowed patterns taken from the values carried
  // beside their candidates.
  if (plan.shape_ == MatchShape::Join && plan.clause_ != nullptr && shape.narrowing_admits(where.resolved())) {
    const std::vector<std::size_t> targets = shape.conjunct_targets(sources.order);
    if (std::any_of(targets.begin(), targets.end(), [&](std::size_t t) { return t < sources.order.size(); })) {
      sources.narrowing = narrow_join(shape, targets, where, sources.ordered, sources.candidates, layout,
                                      sources.probs);
    }
  }
  if (sources.narrowing) {
    // What narrowing leaves reads the variables of several patterns and
    // batches, as the whole clause does: the rows are asked it in batches.
    const ast::ExprAst* residual = sources.narrowing->residual;
    where.prepare(residual, layout);
    if (residual != nullptr) where.carry(sources.narrowing->carried);
    if (residual == nullptr ||
        (WhereMemo::key_for(*residual, layout, edges_repeat).kind == WhereMemo::Key::Kind::None && where.batches())) {
      plan.narrowed_ = true;
      plan.row_clause_ = residual;
      plan.row_key_ = {};
    } else {
      // Not reached: a narrowing is made only for a clause no row can fail,
      // and what it leaves reads several patterns and batches. Were it
      // reached, the join goes without narrowing.
      assert(false && "a narrowing left a clause that does not batch");
      sources.narrowing.reset();
      where.prepare(plan.clause_, layout);
    }
  }

  std::optional<WalkProbFilter> in_walk;
  if (plan.shape_ == MatchShape::Edges && plan.clause_ != nullptr) {
    in_walk = shape.walk_filter(where.resolved(), layout, rule.patterns[0]);
    // A clause of one variable's degree and no probability test is
    // answered once per id on the memo road.
    if (in_walk && in_walk->tests.empty() && plan.clause_key_.kind != WhereMemo::Key::Kind::None) in_walk.reset();
  }
  if (plan.row_clause_ == nullptr) {
    plan.where_road_ = WhereRoad::None;
  } else if (in_walk) {
    plan.where_road_ = WhereRoad::InWalk;
    plan.walk_filter_ = std::move(*in_walk);
    plan.walk_asks_rows_ = plan.walk_filter_.asks_rows;
  } else if (plan.row_key_.kind != WhereMemo::Key::Kind::None) {
    plan.where_road_ = WhereRoad::Memo;
  } else if (plan.shape_ != MatchShape::Nodes && where.batches()) {
    plan.where_road_ = WhereRoad::BatchRows;
  } else {
    plan.where_road_ = WhereRoad::PerRow;
  }
  plan.rows_as_positions_ = plan.narrowed_ && plan.where_road_ == WhereRoad::BatchRows;
  plan.rows_read_ids_ = plan.rows_as_positions_ && !where.reads_carried_only();

  if (actions.allow_batches()) {
    plan.action_road_ = ActionRoad::Batches;
  } else if (actions.allow_direct()) {
    plan.action_road_ = ActionRoad::Direct;
  } else {
    plan.action_road_ = ActionRoad::Graph;
  }
  return plan;
}

std::vector<std::uint8_t> PassPlan::walk_probs(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                               const ClauseShape& shape) {
  std::vector<std::uint8_t> out;
  if (shape.clause() == nullptr || !g.compacted() || rule.patterns.size() < 2) return out;
  for (std::size_t k = 0; k < rule.patterns.size(); ++k) out.push_back(shape.edge_read_in_call(k) ? 1 : 0);
  return out;
}

std::string PassPlan::describe() const {
  std::string out = "where=";
  switch (where_road_) {
    case WhereRoad::None:
      out += narrowed_ ? "narrowed" : "none";
      break;
    case WhereRoad::Memo:
      out += "memo";
      break;
    case WhereRoad::PerRow:
      out += "per-row";
      break;
    case WhereRoad::BatchRows:
      out += narrowed_ ? "narrowed-rows" : "batch-rows";
      break;
    case WhereRoad::InWalk:
      out += !walk_filter_.degree_tests.empty() ? "in-walk-degrees" : walk_asks_rows_ ? "in-walk-rows" : "in-walk";
      break;
  }
  out += " actions=";
  switch (action_road_) {
    case ActionRoad::Graph:
      out += "graph";
      break;
    case ActionRoad::Direct:
      out += "direct";
      break;
    case ActionRoad::Batches:
      out += "batches";
      break;
  }
  return out;
}

}  // namespace nivorel::engine::rule_exec
