#include "core/engine/rule_exec/where/clause_shape.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::BinaryOp;
using ast::ExprAst;
using builtins::BuiltinId;

// The conjuncts of nested `and`s, left to right.
void split_and(const ExprAst& e, std::vector<const ExprAst*>& out) {
  if (const auto* b = e.get_if<ExprAst::Binary>(); b != nullptr && b->op == BinaryOp::And) {
    split_and(*b->left, out);
    split_and(*b->right, out);
    return;
  }
  out.push_back(&e);
}

// Whether every binary operator of `e` outside call arguments gives a
// truth value.
bool truth_only(const ExprAst& e) {
  if (const auto* b = e.get_if<ExprAst::Binary>()) {
    return expr::is_boolean_result(b->op) && truth_only(*b->left) && truth_only(*b->right);
  }
  if (const auto* u = e.get_if<ExprAst::Unary>()) return truth_only(*u->expr);
  return true;
}

// Whether `e` is written prob(<name>), one positional argument.
bool is_prob_of_name(const ExprAst& e) {
  const auto* call = e.get_if<ExprAst::Call>();
  return call != nullptr && call->name == "prob" && call->args.size() == 1 && call->args[0].name() == nullptr &&
         call->args[0].expr().get_if<ExprAst::Var>() != nullptr;
}

// The test of `e` when it is `prob(x) <cmp> number` (either way round).
std::optional<WalkProbFilter::Test> prob_test(const ExprAst& e) {
  const auto* b = e.get_if<ExprAst::Binary>();
  if (b == nullptr || !expr::is_comparison(b->op)) return std::nullopt;
  const auto* right = b->right->get_if<ExprAst::Number>();
  const auto* left = b->left->get_if<ExprAst::Number>();
  if (right != nullptr && is_prob_of_name(*b->left)) return WalkProbFilter::Test{b->op, right->value, true};
  if (left != nullptr && is_prob_of_name(*b->right)) return WalkProbFilter::Test{b->op, left->value, false};
  return std::nullopt;
}

// The test of `e` when it is `degree(v) <cmp> number` or `degree(v,
// min_prob = number) <cmp> number` (either way round), v the source or
// destination variable of `p`, with `min_prob` the min_prob of the tests
// found before (`first`: none was).
std::optional<WalkProbFilter::DegreeTest> degree_test(const ExprAst& e, const ast::PatternItem& p, bool first,
                                                      double& min_prob) {
  const auto* b = e.get_if<ExprAst::Binary>();
  if (b == nullptr || !expr::is_comparison(b->op)) return std::nullopt;
  const auto* right = b->right->get_if<ExprAst::Number>();
  const auto* left = b->left->get_if<ExprAst::Number>();
  const ExprAst* side = right != nullptr ? &*b->left : left != nullptr ? &*b->right : nullptr;
  const auto* call = side != nullptr ? side->get_if<ExprAst::Call>() : nullptr;
  if (call == nullptr || call->name != "degree" || call->args.empty() || call->args.size() > 2) return std::nullopt;
  const auto* var = call->args[0].name() == nullptr ? call->args[0].expr().get_if<ExprAst::Var>() : nullptr;
  if (var == nullptr || (var->name != p.src.var && var->name != p.dst.var)) return std::nullopt;
  double m = 0.0;
  if (call->args.size() == 2) {
    const auto* n = call->args[1].expr().get_if<ExprAst::Number>();
    if (call->args[1].name() == nullptr || *call->args[1].name() != "min_prob" || n == nullptr) return std::nullopt;
    m = n->value;
  }
  if (!first && std::bit_cast<std::uint64_t>(m) != std::bit_cast<std::uint64_t>(min_prob)) return std::nullopt;
  min_prob = m;
  return WalkProbFilter::DegreeTest{b->op, right != nullptr ? right->value : left->value, right != nullptr,
                                    var->name == p.src.var};
}

// The number `e` is written as: a literal, or a negated one.
std::optional<double> literal_number(const ExprAst& e) {
  if (const auto* n = e.get_if<ExprAst::Number>()) return n->value;
  const auto* u = e.get_if<ExprAst::Unary>();
  const auto* n = u != nullptr && u->op == ast::UnaryOp::Neg ? u->expr->get_if<ExprAst::Number>() : nullptr;
  if (n == nullptr) return std::nullopt;
  return expr::apply_unary(ast::UnaryOp::Neg, n->value);
}

// Whether a call argument holds no call: a number, a name or a name's
// field.
bool plain_arg(const ExprAst& e) {
  if (e.is<ExprAst::Number>() || e.is<ExprAst::Var>()) return true;
  const auto* f = e.get_if<ExprAst::Field>();
  return f != nullptr && f->target->is<ExprAst::Var>();
}

// The test of `e` when it is a call other than prob and degree compared
// with a number (either way round), its arguments plain.
std::optional<ClauseShape::CallTest> call_test(const ExprAst& e) {
  const auto* b = e.get_if<ExprAst::Binary>();
  if (b == nullptr || !expr::is_comparison(b->op)) return std::nullopt;
  const std::optional<double> right = literal_number(*b->right);
  const std::optional<double> left = right ? std::nullopt : literal_number(*b->left);
  const ExprAst* side = right ? &*b->left : left ? &*b->right : nullptr;
  const auto* call = side != nullptr ? side->get_if<ExprAst::Call>() : nullptr;
  if (call == nullptr || call->name == "prob" || call->name == "degree") return std::nullopt;
  double p = 0.95;  // credible's p when none is named; the last named counts
  for (const ast::CallArg& arg : call->args) {
    if (!plain_arg(arg.expr())) return std::nullopt;
    const auto* n = arg.expr().get_if<ExprAst::Number>();
    if (arg.name() != nullptr && *arg.name() == "p" && n != nullptr) p = n->value;
  }
  return ClauseShape::CallTest{b->op, right ? *right : *left, right.has_value(), p};
}

// Counts the calls of `e` (their arguments' too) into `calls`; false when
// a credible call has a named argument other than a p that is a number
// literal credible accepts (finite, in [0, 1]), or `e` holds an exists
// subquery.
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

bool binds(const ast::PatternItem& p, std::string_view name) {
  return p.src.var == name || p.dst.var == name || p.edge.var == name;
}

// The variables `e` reads: its bare names that no global hides, then the
// names under its calls and fields.
std::vector<std::string_view> read_names(const ExprAst& e, std::span<const NamedValue> globals) {
  ClauseNames read = clause_names(e);
  std::vector<std::string_view>& names = read.bare;
  std::erase_if(names, [&](std::string_view n) {
    return std::any_of(globals.begin(), globals.end(), [&](const NamedValue& g) { return g.name == n; });
  });
  names.insert(names.end(), read.in_calls.begin(), read.in_calls.end());
  return names;
}

}  // namespace

ClauseShape::ClauseShape(const ast::RuleDef& rule, std::span<const NamedValue> globals) {
  if (!rule.where_expr) return;
  clause_ = &*rule.where_expr;
  truth_only_ = truth_only(*clause_);
  credible_literal_ = credible_literal_p(*clause_, calls_);
  const ClauseNames names = clause_names(*clause_);
  for (const ast::PatternItem& p : rule.patterns) {
    const bool read = std::find(names.in_calls.begin(), names.in_calls.end(), p.edge.var) != names.in_calls.end();
    edge_in_call_.push_back(read ? 1 : 0);
  }

  std::vector<const ExprAst*> parts;
  split_and(*clause_, parts);
  bool degree_seen = false;
  std::size_t calls_before = 0;
  for (const ExprAst* part : parts) {
    Conjunct c;
    c.expr = part;
    c.truth_only = truth_only(*part);
    // The count is complete (and read) only where credible_literal_ holds.
    c.first_call = static_cast<std::uint32_t>(calls_before);
    static_cast<void>(credible_literal_p(*part, calls_before));
    if (const auto test = prob_test(*part)) {
      c.kind = Kind::ProbTest;
      c.prob_test = *test;
    } else if (rule.patterns.size() == 1) {
      if (const auto degree = degree_test(*part, rule.patterns[0], !degree_seen, degree_min_prob_)) {
        c.kind = Kind::DegreeTest;
        c.degree_test = *degree;
        degree_seen = true;
      } else if (const auto call = call_test(*part)) {
        c.kind = Kind::CallTest;
        c.call_test = *call;
      }
    }
    const std::vector<std::string_view> read = read_names(*part, globals);
    for (const ast::PatternItem& p : rule.patterns) {
      const bool all = std::all_of(read.begin(), read.end(), [&](std::string_view n) { return binds(p, n); });
      c.bound_by.push_back(all ? 1 : 0);
    }
    conjuncts_.push_back(std::move(c));
  }
}

std::optional<WalkProbFilter> ClauseShape::walk_filter(const RuleExpr& resolved, const MatchLayout& layout,
                                                       const ast::PatternItem& pattern, bool node_tests) const {
  if (node_tests) {
    if (std::optional<WalkProbFilter> decided = decided_filter(resolved, layout, pattern)) return decided;
  }
  WalkProbFilter out;
  bool others = false;  // conjuncts beside the tests
  for (const Conjunct& c : conjuncts_) {
    switch (c.kind) {
      case Kind::ProbTest:
        out.tests.push_back(c.prob_test);
        break;
      case Kind::DegreeTest:
        out.degree_tests.push_back(c.degree_test);
        break;
      case Kind::CallTest:
      case Kind::Other:
        if (!c.truth_only) return std::nullopt;
        others = true;
        break;
    }
  }
  if (out.tests.empty() && out.degree_tests.empty()) return std::nullopt;
  out.degree_min_prob = degree_min_prob_;
  // Each call of the clause is one of the resolved calls: the degree tests'
  // calls are the resolved degree calls.
  if (!resolved.batches() || !credible_literal_ || calls_ != resolved.calls().size()) return std::nullopt;
  std::size_t degrees = 0;
  for (const RuleCall& c : resolved.calls()) {
    if (c.error != RuleCall::kNone || c.comparison) return std::nullopt;
    const bool attr = c.x.kind == RuleCall::Side::Kind::Attr;
    const bool prob = c.id == BuiltinId::Prob && c.edge == 0;
    const bool mean = (c.id == BuiltinId::E || is_moment(c.id)) && attr;
    const bool credible = c.id == BuiltinId::Credible && c.edge == 0 && c.rho_arg == RuleCall::kNone;
    if (c.id == BuiltinId::Degree) ++degrees;
    if (!prob && c.id != BuiltinId::Degree && !((mean || credible) && others)) return std::nullopt;
    // A read of an attribute fails only where the node lacks it: it must
    // answer for a candidate to be dropped. credible(e) answers where the
    // probability did, and the degree calls read the counts.
    if (attr && c.id != BuiltinId::Degree) {
      out.reads.push_back({c.x.attr, layout.node_names[c.x.slot] == pattern.src.var});
    }
  }
  if (degrees != out.degree_tests.size()) return std::nullopt;
  out.asks_rows = others || !out.degree_tests.empty();
  return out;
}

namespace {

// Adds call test `t` of call `c` to `out` when the walk can decide it: E
// or a moment of the source's or destination's attribute (a node test),
// or credible(e) of the edge variable without rho, whose value is 1 when
// the probability is at least p and 0 otherwise (NaN included): a test of
// the probability `prob(e) >= p` when the comparison holds for 1 only,
// nothing when it holds for both. False otherwise.
bool decide_call_test(const ClauseShape::CallTest& t, std::uint32_t at, const RuleCall& c,
                      const MatchLayout& layout, const ast::PatternItem& pattern, WalkProbFilter& out) {
  if (c.error != RuleCall::kNone || c.comparison) return false;
  if ((c.id == BuiltinId::E || is_moment(c.id)) && c.x.kind == RuleCall::Side::Kind::Attr) {
    const std::string_view var = layout.node_names[c.x.slot];
    if (var != pattern.src.var && var != pattern.dst.var) return false;
    out.node_tests.push_back({at, t.op, t.number, t.call_left, var == pattern.src.var});
    return true;
  }
  if (c.id != BuiltinId::Credible || c.edge != 0 || c.rho_arg != RuleCall::kNone) return false;
  auto holds_for = [&](double v) {
    return expr::is_truthy(expr::apply_binary(t.op, t.call_left ? v : t.number, t.call_left ? t.number : v).value);
  };
  const bool one = holds_for(1.0);
  const bool zero = holds_for(0.0);
  if (one && !zero) out.tests.push_back({BinaryOp::Ge, t.p, true});
  return one;
}

}  // namespace

std::optional<WalkProbFilter> ClauseShape::decided_filter(const RuleExpr& resolved, const MatchLayout& layout,
                                                          const ast::PatternItem& pattern) const {
  // One call per conjunct, each the call of its test.
  if (!resolved.batches() || !credible_literal_ || calls_ != conjuncts_.size() ||
      calls_ != resolved.calls().size()) {
    return std::nullopt;
  }
  WalkProbFilter out;
  out.degree_min_prob = degree_min_prob_;
  for (const Conjunct& c : conjuncts_) {
    const RuleCall& call = resolved.calls()[c.first_call];
    switch (c.kind) {
      case Kind::ProbTest:
        if (call.id != BuiltinId::Prob || call.edge != 0 || call.comparison || call.error != RuleCall::kNone) {
          return std::nullopt;
        }
        out.tests.push_back(c.prob_test);
        break;
      case Kind::DegreeTest:
        if (call.id != BuiltinId::Degree || call.error != RuleCall::kNone) return std::nullopt;
        out.degree_tests.push_back(c.degree_test);
        break;
      case Kind::CallTest:
        if (!decide_call_test(c.call_test, c.first_call, call, layout, pattern, out)) return std::nullopt;
        break;
      case Kind::Other:
        return std::nullopt;
    }
  }
  if (out.node_tests.empty()) return std::nullopt;
  return out;
}

bool ClauseShape::narrowing_admits(const RuleExpr& resolved) const {
  if (clause_ == nullptr || !resolved.batches() || !truth_only_) return false;
  return std::all_of(resolved.calls().begin(), resolved.calls().end(), [](const RuleCall& c) {
    const bool mean = c.id == BuiltinId::E && c.x.kind == RuleCall::Side::Kind::Attr;
    const bool prob =
        c.id == BuiltinId::Prob && !c.comparison && c.error == RuleCall::kNone && c.edge != RuleCall::kNone;
    return mean || prob;
  });
}

std::vector<std::size_t> ClauseShape::conjunct_targets(std::span<const std::size_t> join_order) const {
  std::vector<std::size_t> out(conjuncts_.size(), join_order.size());
  for (std::size_t k = 0; k < conjuncts_.size(); ++k) {
    for (std::size_t d = 0; d < join_order.size(); ++d) {
      if (conjuncts_[k].bound_by[join_order[d]] != 0) {
        out[k] = d;
        break;
      }
    }
  }
  return out;
}

}  // namespace nivorel::engine::rule_exec
