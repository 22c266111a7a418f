#include "core/engine/rule_exec/pass/pass_plan.hpp"

#include <cassert>
#include <optional>
#include <vector>

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/pass/matching.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_prefilter.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::BinaryOp;
using ast::ExprAst;

bool is_comparison(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return true;
    default:
      return false;
  }
}

// Whether `e` is written prob(<name>), one positional argument.
bool is_prob_of_name(const ExprAst& e) {
  const auto* call = e.get_if<ExprAst::Call>();
  return call != nullptr && call->name == "prob" && call->args.size() == 1 && call->args[0].name() == nullptr &&
         call->args[0].expr().get_if<ExprAst::Var>() != nullptr;
}

// Adds the test of `e` to `out` when it is `prob(x) <cmp> number` (either
// way round); false otherwise.
bool collect_prob_test(const ExprAst& e, WalkProbFilter& out) {
  const auto* b = e.get_if<ExprAst::Binary>();
  if (b == nullptr || !is_comparison(b->op)) return false;
  const auto* right = b->right->get_if<ExprAst::Number>();
  const auto* left = b->left->get_if<ExprAst::Number>();
  if (right != nullptr && is_prob_of_name(*b->left)) {
    out.tests.push_back({b->op, right->value, true});
    return true;
  }
  if (left != nullptr && is_prob_of_name(*b->right)) {
    out.tests.push_back({b->op, left->value, false});
    return true;
  }
  return false;
}

// The conjuncts of the `and`s of `e`, left to right: the probability
// comparisons into `out`, the others into `rest`.
void split_clause(const ExprAst& e, WalkProbFilter& out, std::vector<const ExprAst*>& rest) {
  if (const auto* b = e.get_if<ExprAst::Binary>(); b != nullptr && b->op == BinaryOp::And) {
    split_clause(*b->left, out, rest);
    split_clause(*b->right, out, rest);
    return;
  }
  if (!collect_prob_test(e, out)) rest.push_back(&e);
}

// Whether every binary operator of `e` outside call arguments gives a
// truth value: those accept any operands, NaN included, and never fail.
bool truth_operators_only(const ExprAst& e) {
  if (const auto* b = e.get_if<ExprAst::Binary>()) {
    return expr::is_boolean_result(b->op) && truth_operators_only(*b->left) && truth_operators_only(*b->right);
  }
  if (const auto* u = e.get_if<ExprAst::Unary>()) return truth_operators_only(*u->expr);
  return true;
}

// The in-walk road's clause as the walk tests it, when the clause has its
// form (pass_plan.hpp) as prepared on `where`: every call of the prepared
// clause resolved to the probability of the one edge variable (a name a
// global hides is not) or, in the other conjuncts, to E[v.attr]. None
// otherwise. `mixed`: other conjuncts than comparisons of the probability.
std::optional<WalkProbFilter> walk_filter_for(const ExprAst& clause, const WhereEvaluator& where, bool& mixed) {
  WalkProbFilter out;
  std::vector<const ExprAst*> rest;
  split_clause(clause, out, rest);
  if (out.tests.empty()) return std::nullopt;
  for (const ExprAst* r : rest) {
    if (!truth_operators_only(*r)) return std::nullopt;
  }
  const RuleExpr& resolved = where.resolved();
  if (where.prepared() != &clause || !resolved.batches()) return std::nullopt;
  for (const RuleCall& c : resolved.calls()) {
    if (c.error != RuleCall::kNone || c.comparison) return std::nullopt;
    const bool prob = c.id == builtins::BuiltinId::Prob && c.edge == 0;
    const bool mean = c.id == builtins::BuiltinId::E && c.x.kind == RuleCall::Side::Kind::Attr;
    if (!prob && !(mean && !rest.empty())) return std::nullopt;
  }
  mixed = !rest.empty();
  return out;
}

}  // namespace

PassPlan PassPlan::make(const ast::RuleDef& rule, MatchSources& sources, WhereEvaluator& where,
                        const ResolvedActions& actions) {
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
  if (plan.shape_ == MatchShape::Join && plan.clause_ != nullptr) {
    sources.narrowing = narrow_join(where, sources.ordered, sources.candidates, layout, sources.probs);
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
  bool mixed = false;
  if (plan.shape_ == MatchShape::Edges && plan.clause_ != nullptr) {
    in_walk = walk_filter_for(*plan.clause_, where, mixed);
  }
  if (plan.row_clause_ == nullptr) {
    plan.where_road_ = WhereRoad::None;
  } else if (in_walk) {
    plan.where_road_ = WhereRoad::InWalk;
    plan.walk_filter_ = std::move(*in_walk);
    plan.walk_asks_rows_ = mixed;
  } else if (plan.row_key_.kind != WhereMemo::Key::Kind::None) {
    plan.where_road_ = WhereRoad::Memo;
  } else if (plan.shape_ != MatchShape::Nodes && where.batches()) {
    plan.where_road_ = WhereRoad::BatchRows;
  } else {
    plan.where_road_ = WhereRoad::PerRow;
  }

  if (actions.allow_batches()) {
    plan.action_road_ = ActionRoad::Batches;
  } else if (actions.allow_direct()) {
    plan.action_road_ = ActionRoad::Direct;
  } else {
    plan.action_road_ = ActionRoad::Graph;
  }
  return plan;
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
      out += walk_asks_rows_ ? "in-walk-rows" : "in-walk";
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
