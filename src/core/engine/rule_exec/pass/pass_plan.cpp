#include "core/engine/rule_exec/pass/pass_plan.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_prefilter.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {

PassPlan PassPlan::make(const graph::BeliefGraph& graph, const ast::RuleDef& rule, const ClauseShape& shape,
                        MatchSources sources, std::span<const NamedValue> globals, graph::DegreeCounts* degrees,
                        const ResolvedActions& actions) {
  PassPlan plan;
  plan.layout_ = sources.layout;
  plan.where_ = std::make_unique<WhereEvaluator>(graph, globals, degrees);
  WhereEvaluator& where = *plan.where_;
  const MatchLayout& layout = plan.layout_;
  plan.clause_ = shape.clause();
  // One edge id can be in several matches of a join only.
  const bool edges_repeat = sources.shape == MatchShape::Join;
  if (plan.clause_ != nullptr) plan.clause_key_ = WhereMemo::key_for(*plan.clause_, layout, edges_repeat);
  where.prepare(plan.clause_, layout);
  plan.row_clause_ = plan.clause_;
  plan.row_key_ = plan.clause_key_;

  switch (sources.shape) {
    case MatchShape::Nodes:
      plan.road_ = NodeRoad{};
      break;
    case MatchShape::Edges:
      plan.road_ = EdgeRoad{};
      if (plan.clause_ != nullptr) plan.plan_in_walk(shape, rule.patterns[0]);
      break;
    case MatchShape::Join:
      plan.plan_join(shape, sources);
      break;
  }

  JoinRoad* join = std::get_if<JoinRoad>(&plan.road_);
  const bool narrowed = join != nullptr && join->narrowing.has_value();
  if (plan.row_clause_ == nullptr) {
    plan.where_road_ = WhereRoad::None;
  } else if (std::holds_alternative<InWalkRoad>(plan.road_)) {
    plan.where_road_ = WhereRoad::InWalk;
  } else if (plan.row_key_.kind != WhereMemo::Key::Kind::None) {
    plan.where_road_ = WhereRoad::Memo;
  } else if (!std::holds_alternative<NodeRoad>(plan.road_) && where.batches()) {
    plan.where_road_ = WhereRoad::BatchRows;
  } else {
    plan.where_road_ = WhereRoad::PerRow;
  }
  if (narrowed) {
    join->rows_as_positions = plan.where_road_ == WhereRoad::BatchRows;
    join->rows_read_ids = join->rows_as_positions && !where.reads_carried_only();
  }

  // A test may close the batches and direct roads: the next one serves.
  if (actions.allow_batches() && NIVOREL_ROAD_OPEN("actions.batches")) {
    plan.action_road_ = ActionRoad::Batches;
  } else if (actions.allow_direct() && NIVOREL_ROAD_OPEN("actions.direct")) {
    plan.action_road_ = ActionRoad::Direct;
  } else {
    plan.action_road_ = ActionRoad::Graph;
  }
  return plan;
}

void PassPlan::plan_in_walk(const ClauseShape& shape, const ast::PatternItem& pattern) {
  std::optional<WalkProbFilter> filter = shape.walk_filter(where_->resolved(), layout_, pattern);
  // A test may close the node tests: the clause's other conjuncts are then
  // asked of every candidate kept, as on in-walk-rows.
  if (filter && !filter->node_tests.empty() && !NIVOREL_ROAD_OPEN("walk-filter.node-bits")) {
    filter = shape.walk_filter(where_->resolved(), layout_, pattern, false);
  }
  if (!filter) return;
  // A clause of one variable's degree and no probability test is answered
  // once per id on the memo road.
  if (filter->tests.empty() && clause_key_.kind != WhereMemo::Key::Kind::None) return;
  road_ = InWalkRoad{std::move(*filter)};
}

void PassPlan::plan_join(const ClauseShape& shape, MatchSources& sources) {
  JoinRoad& join = road_.emplace<JoinRoad>();
  join.ordered = std::move(sources.ordered);
  join.candidates = std::move(sources.candidates);
  WhereEvaluator& where = *where_;
  // Conjuncts that read one pattern narrow its candidates before the join
  // when no row can fail the clause; the rows are then asked what is left,
  // its reads of the narrowed patterns taken from the values carried
  // beside their candidates.
  if (clause_ == nullptr || !shape.narrowing_admits(where.resolved())) return;
  const std::vector<std::size_t> targets = shape.conjunct_targets(sources.order);
  const auto aimed = [&](std::size_t t) { return t < sources.order.size(); };
  // A clause that is one comparison of two calls is narrowed though no
  // conjunct narrows: its values are carried, and the rows compare them.
  const bool compare_open = NIVOREL_ROAD_OPEN("where.narrowed-compare");
  const bool carry_only = std::none_of(targets.begin(), targets.end(), aimed);
  if (carry_only && !(compare_open && compares_two_calls(*clause_))) return;
  // A test may close the narrowed road (every conjunct narrows, nothing is
  // left to ask): the rows are then asked the whole clause.
  if (std::all_of(targets.begin(), targets.end(), aimed) && !NIVOREL_ROAD_OPEN("where.narrowed")) return;
  join.narrowing = narrow_join(shape, targets, where, join.ordered, join.candidates, layout_, sources.probs);
  if (!join.narrowing) return;
  // What narrowing leaves reads the variables of several patterns and
  // batches, as the whole clause does: the rows are asked it in batches.
  const ast::ExprAst* residual = join.narrowing->residual;
  where.prepare(residual, layout_);
  if (residual != nullptr) where.carry(join.narrowing->carried);
  if (residual != nullptr && compare_open) {
    join.compare = carried_compare(*residual, join.narrowing->carried, where, layout_);
  }
  if (carry_only && !join.compare) {
    // Not reached: the comparison's calls are carried wherever every
    // candidate answers them. Were it reached, the join goes unnarrowed.
    join.narrowing.reset();
    where.prepare(clause_, layout_);
    return;
  }
  if (residual == nullptr ||
      (WhereMemo::key_for(*residual, layout_, true).kind == WhereMemo::Key::Kind::None && where.batches())) {
    row_clause_ = residual;
    row_key_ = {};
    return;
  }
  join.compare.reset();
  // Not reached: a narrowing is made only for a clause no row can fail,
  // and what it leaves reads several patterns and batches. Were it
  // reached, the join goes without narrowing.
  assert(false && "a narrowing left a clause that does not batch");
  join.narrowing.reset();
  where.prepare(clause_, layout_);
}

std::vector<std::uint8_t> PassPlan::walk_probs(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                               const ClauseShape& shape) {
  std::vector<std::uint8_t> out;
  // A test may close narrow-probs.walk: the narrowing then reads the
  // records again.
  if (shape.clause() == nullptr || !g.compacted() || rule.patterns.size() < 2 ||
      !NIVOREL_ROAD_OPEN("narrow-probs.walk")) {
    return out;
  }
  for (std::size_t k = 0; k < rule.patterns.size(); ++k) out.push_back(shape.edge_read_in_call(k) ? 1 : 0);
  return out;
}

std::string PassPlan::describe() const {
  const JoinRoad* join = std::get_if<JoinRoad>(&road_);
  const bool narrowed = join != nullptr && join->narrowing.has_value();
  std::string out = "where=";
  switch (where_road_) {
    case WhereRoad::None:
      out += narrowed ? "narrowed" : "none";
      break;
    case WhereRoad::Memo:
      out += "memo";
      break;
    case WhereRoad::PerRow:
      out += "per-row";
      break;
    case WhereRoad::BatchRows:
      out += !narrowed ? "batch-rows" : join->compare ? "narrowed-compare" : "narrowed-rows";
      break;
    case WhereRoad::InWalk: {
      const WalkProbFilter& filter = std::get<InWalkRoad>(road_).filter;
      out += !filter.node_tests.empty()     ? "in-walk-nodes"
             : !filter.degree_tests.empty() ? "in-walk-degrees"
             : filter.asks_rows             ? "in-walk-rows"
                                            : "in-walk";
      break;
    }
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
