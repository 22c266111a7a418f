#include "core/engine/rule_exec/pass/pass_plan.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/expr/rule_calls.hpp"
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

// Adds the test of `e` to `out` when it is `degree(v) <cmp> number` or
// `degree(v, min_prob = number) <cmp> number` (either way round), v the
// source or destination variable of `p`, with the min_prob of the tests
// found before; false otherwise.
bool collect_degree_test(const ExprAst& e, const ast::PatternItem& p, WalkProbFilter& out) {
  const auto* b = e.get_if<ExprAst::Binary>();
  if (b == nullptr || !is_comparison(b->op)) return false;
  const auto* right = b->right->get_if<ExprAst::Number>();
  const auto* left = b->left->get_if<ExprAst::Number>();
  const ExprAst* side = right != nullptr ? &*b->left : left != nullptr ? &*b->right : nullptr;
  const auto* call = side != nullptr ? side->get_if<ExprAst::Call>() : nullptr;
  if (call == nullptr || call->name != "degree" || call->args.empty() || call->args.size() > 2) return false;
  const auto* var = call->args[0].name() == nullptr ? call->args[0].expr().get_if<ExprAst::Var>() : nullptr;
  if (var == nullptr || (var->name != p.src.var && var->name != p.dst.var)) return false;
  double min_prob = 0.0;
  if (call->args.size() == 2) {
    const auto* m = call->args[1].expr().get_if<ExprAst::Number>();
    if (call->args[1].name() == nullptr || *call->args[1].name() != "min_prob" || m == nullptr) return false;
    min_prob = m->value;
  }
  if (!out.degree_tests.empty() &&
      std::bit_cast<std::uint64_t>(min_prob) != std::bit_cast<std::uint64_t>(out.degree_min_prob)) {
    return false;
  }
  out.degree_min_prob = min_prob;
  out.degree_tests.push_back({b->op, right != nullptr ? right->value : left->value, right != nullptr,
                              var->name == p.src.var});
  return true;
}

// The conjuncts of the `and`s of `e`, left to right: the probability and
// degree comparisons into `out`, the others into `rest`.
void split_clause(const ExprAst& e, const ast::PatternItem& p, WalkProbFilter& out,
                  std::vector<const ExprAst*>& rest) {
  if (const auto* b = e.get_if<ExprAst::Binary>(); b != nullptr && b->op == BinaryOp::And) {
    split_clause(*b->left, p, out, rest);
    split_clause(*b->right, p, out, rest);
    return;
  }
  if (!collect_prob_test(e, out) && !collect_degree_test(e, p, out)) rest.push_back(&e);
}

// Counts the calls of `e` (their arguments' too) into `calls`; false when
// a credible call has a rho or a p that is not a number literal credible
// accepts (finite, in [0, 1]), or `e` holds an exists subquery.
bool credible_literal_p(const ExprAst& e, std::size_t& calls) {
  if (const auto* b = e.get_if<ExprAst::Binary>()) {
    return credible_literal_p(*b->left, calls) && credible_literal_p(*b->right, calls);
  }
  if (const auto* u = e.get_if<ExprAst::Unary>()) return credible_literal_p(*u->expr, calls);
  if (e.is<ExprAst::Exists>()) return false;
  const auto* call = e.get_if<ExprAst::Call>();
  if (call == nullptr) return true;
  ++calls;
  for (const ast::CallArg& arg : call->args) {
    if (call->name == "credible" && arg.name() != nullptr) {
      const auto* p = arg.expr().get_if<ExprAst::Number>();
      if (*arg.name() != "p" || p == nullptr || !std::isfinite(p->value) || p->value < 0.0 || p->value > 1.0) {
        return false;
      }
    }
    if (!credible_literal_p(arg.expr(), calls)) return false;
  }
  return true;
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
// global hides is not), to the degree of a degree test or, in the other
// conjuncts, to E[v.attr], a moment of v.attr or credible(e) with a
// literal p. None otherwise. `mixed`: other conjuncts than comparisons of
// the probability.
std::optional<WalkProbFilter> walk_filter_for(const ExprAst& clause, const ast::PatternItem& pattern,
                                              const WhereEvaluator& where, bool& mixed) {
  using builtins::BuiltinId;
  WalkProbFilter out;
  std::vector<const ExprAst*> rest;
  split_clause(clause, pattern, out, rest);
  if (out.tests.empty() && out.degree_tests.empty()) return std::nullopt;
  for (const ExprAst* r : rest) {
    if (!truth_operators_only(*r)) return std::nullopt;
  }
  const RuleExpr& resolved = where.resolved();
  if (where.prepared() != &clause || !resolved.batches()) return std::nullopt;
  // Each call of the clause is one of the resolved calls: the degree tests'
  // calls are the resolved degree calls.
  std::size_t calls = 0;
  if (!credible_literal_p(clause, calls) || calls != resolved.calls().size()) return std::nullopt;
  std::size_t degrees = 0;
  for (const RuleCall& c : resolved.calls()) {
    if (c.error != RuleCall::kNone || c.comparison) return std::nullopt;
    const bool attr = c.x.kind == RuleCall::Side::Kind::Attr;
    const bool prob = c.id == BuiltinId::Prob && c.edge == 0;
    const bool mean = (c.id == BuiltinId::E || is_moment(c.id)) && attr;
    const bool credible = c.id == BuiltinId::Credible && c.edge == 0 && c.rho_arg == RuleCall::kNone;
    if (c.id == BuiltinId::Degree) ++degrees;
    if (!prob && c.id != BuiltinId::Degree && !((mean || credible) && !rest.empty())) return std::nullopt;
  }
  if (degrees != out.degree_tests.size()) return std::nullopt;
  mixed = !rest.empty() || !out.degree_tests.empty();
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
    in_walk = walk_filter_for(*plan.clause_, rule.patterns[0], where, mixed);
    // A clause of one variable's degree and no probability test is
    // answered once per id on the memo road.
    if (in_walk && in_walk->tests.empty() && plan.clause_key_.kind != WhereMemo::Key::Kind::None) in_walk.reset();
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

std::vector<std::uint8_t> PassPlan::walk_probs(const graph::BeliefGraph& g, const ast::RuleDef& rule) {
  std::vector<std::uint8_t> out;
  if (!rule.where_expr || !g.compacted() || rule.patterns.size() < 2) return out;
  const ClauseNames names = clause_names(*rule.where_expr);
  for (const ast::PatternItem& p : rule.patterns) {
    const bool read = std::find(names.in_calls.begin(), names.in_calls.end(), p.edge.var) != names.in_calls.end();
    out.push_back(read ? 1 : 0);
  }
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
