// The static shape of one rule's where clause, analysed once when the rule
// is applied (every pass of a fixpoint rule reads the same shape): its
// conjuncts, each with the patterns that bind what it reads and its kind,
// whether only truth operators occur, which calls it makes, and the edge
// variables it passes to calls. The roads that test the clause before
// asking it read their conditions here, never from the tree:
// - the in-walk roads (pass_plan.hpp): walk_filter(), the comparisons the
//   candidate walk tests and the reads that must answer for a candidate to
//   be dropped;
// - narrowing a join (where_prefilter.hpp): narrowing_admits() and
//   conjunct_targets();
// - the walk's probabilities for a narrowing (PassPlan::walk_probs):
//   edge_read_in_call().
// What depends on how the clause resolves (a name a global hides, a call
// whose shape fails) is read from the resolved form the pass prepares; the
// calls of that form are the calls of the tree, in the same order, however
// the variables are laid out, so the answers do not depend on the join
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/rule_exec/expr/rule_expr.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

class ClauseShape {
 public:
  // What a conjunct (an operand of the clause's top-level `and`s) is:
  // `prob(x) <cmp> number` (the number on either side); `degree(v) <cmp>
  // number` or `degree(v, min_prob = number) <cmp> number` of a node
  // variable of a one-pattern rule, with the min_prob of the degree tests
  // before it; another call compared with a number (either way round),
  // its arguments holding no call, of a one-pattern rule (what the call
  // is, the resolved clause tells: walk_filter); or anything else.
  enum class Kind : std::uint8_t { ProbTest, DegreeTest, CallTest, Other };

  // A CallTest: `call <op> number` (call_left) or `number <op> call`, and
  // the p the call names last when it is a literal (credible's p; 0.95
  // when none is named).
  struct CallTest {
    ast::BinaryOp op;
    double number;
    bool call_left;
    double p;
  };

  struct Conjunct {
    const ast::ExprAst* expr = nullptr;
    Kind kind = Kind::Other;
    // Every binary operator outside call arguments gives a truth value
    // (comparisons, `and`, `or`): it accepts any operands, NaN included,
    // and never fails.
    bool truth_only = false;
    // By pattern, in the rule's order: 1 when the pattern binds every
    // variable the conjunct reads (a bare name that a global hides reads
    // none; one under an exists subquery is not counted: such a conjunct
    // does not batch).
    std::vector<std::uint8_t> bound_by;
    // The parsed test, by kind.
    WalkProbFilter::Test prob_test{};
    WalkProbFilter::DegreeTest degree_test{};
    CallTest call_test{};
    // The index of the conjunct's first call among the clause's calls
    // (their arguments' counted, in the order written).
    std::uint32_t first_call = 0;
  };

  // No clause.
  ClauseShape() = default;
  // The shape of `rule`'s where clause, whose bare names `globals` may hide.
  ClauseShape(const ast::RuleDef& rule, std::span<const NamedValue> globals);

  // The clause (null: none) and its conjuncts, left to right.
  const ast::ExprAst* clause() const { return clause_; }
  std::span<const Conjunct> conjuncts() const { return conjuncts_; }
  // Whether every binary operator of the clause outside call arguments
  // gives a truth value.
  bool truth_operators_only() const { return truth_only_; }
  // Whether the clause passes pattern k's (the rule's order) edge variable
  // to a call.
  bool edge_read_in_call(std::size_t k) const { return k < edge_in_call_.size() && edge_in_call_[k] != 0; }

  // The in-walk road's filter for the rule's one edge pattern `pattern`,
  // with the clause resolved as `resolved` for `layout` (pass_plan.hpp says
  // when the clause has the form): every call resolved to the probability
  // of the one edge variable, to the degree of a degree test or, when
  // other conjuncts stand beside the tests, to E[v.attr], a moment of
  // v.attr or credible(e) with a literal p; the other conjuncts truth
  // operators only. The filter holds the tests, the reads of attributes
  // (E and the moments) that must answer for a candidate the tests are
  // false for to be dropped, and whether every candidate kept is asked the
  // whole clause. None otherwise. Its can_drop and degrees are the run's.
  // With `node_tests`, a clause whose every conjunct the walk decides
  // (probability and degree tests, credible(e) compared with a number
  // where it is a test of the probability, and E or a moment of the
  // source's or destination's attribute compared with a number, decided
  // per node: WalkProbFilter::node_tests) gives the filter that asks only
  // the candidates it cannot answer (walk-filter.node-bits).
  std::optional<WalkProbFilter> walk_filter(const RuleExpr& resolved, const MatchLayout& layout,
                                            const ast::PatternItem& pattern, bool node_tests = true) const;

  // Whether no row of a join can fail the clause as `resolved` (its calls
  // in the form where_prefilter.hpp asks): it batches, has truth operators
  // only, and every call is E[v.attr] or prob(edge variable).
  bool narrowing_admits(const RuleExpr& resolved) const;
  // By conjunct: the first position in `join_order` (the rule's pattern
  // indices in join order) whose pattern binds every variable the conjunct
  // reads; join_order.size() when none does.
  std::vector<std::size_t> conjunct_targets(std::span<const std::size_t> join_order) const;

 private:
  // walk_filter's filter with node tests: none unless the walk decides
  // every conjunct and one of them is a node test.
  std::optional<WalkProbFilter> decided_filter(const RuleExpr& resolved, const MatchLayout& layout,
                                               const ast::PatternItem& pattern) const;

  const ast::ExprAst* clause_ = nullptr;
  std::vector<Conjunct> conjuncts_;
  bool truth_only_ = false;
  // Every credible call's named arguments are a p that is a number literal
  // credible accepts, no exists subquery stands anywhere, and the clause
  // makes `calls_` calls (their arguments' included).
  bool credible_literal_ = false;
  std::size_t calls_ = 0;
  double degree_min_prob_ = 0.0;  // the degree tests' min_prob
  std::vector<std::uint8_t> edge_in_call_;
};

}  // namespace nivorel::engine::rule_exec
