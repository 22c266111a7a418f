// The roads of one rule pass, chosen once before its matches are joined and
// never tested again: the where road (with its memo keys, its narrowing and
// the clause each row is still asked) and the action road. The plan holds
// the state of the road it chose (PassRoad: the nodes, edges, in-walk or
// join road) and the where evaluator it prepared for it; the matching runs
// that road (find_planned_matches, matching.hpp, one file per road), the
// action runner (action_batches.cpp) the action road, and the branch that
// runs a road notes its tag (util/road_counts.hpp); describe() names the
// choice. The conditions of the where roads are read from the clause's
// shape (where/clause_shape.hpp), analysed once for the rule. Every road
// gives the values, errors and orders of the general one; each says below
// when it is chosen and why it agrees.
//
// Where roads (the clause each match is asked: the whole where clause, or
// what narrowing leaves of it):
// - none: no clause; every candidate is a match.
// - memo: the clause reads at most one of the match's variables (an edge
//   variable only when edges repeat, in a join): the graph and the globals
//   do not change while a pass matches, so the clause is a function of
//   that one id, and an answer given once is given again (where_memo.hpp).
//   Failures are not remembered: they are evaluated again.
// - per-row: the clause asked anew for every match, one by one.
// - batch-rows: a clause asked anew for every match whose resolved form has
//   only claimed leaves (an edge pattern or a join) is evaluated for a
//   batch of matches at once (where_rows.hpp): the same operations on the
//   same values, so the same answers; a batch that gives up (a read the
//   columns and the graph do not answer, a refused operation) asks its rows
//   one by one, in order, which gives the exact values and the first error.
// - narrowed: a join whose clause no row can fail tests the conjuncts that
//   read one pattern on that pattern's candidates before joining
//   (where_prefilter.hpp says why the join over the narrowed candidates
//   gives the same matches in the same order). What is left reads the
//   variables of several patterns and batches, as the whole clause does:
//   narrowed (nothing left), or narrowed-rows (each joined row asked it in
//   batches, its reads of the narrowed patterns taken from the values
//   carried beside their candidates). The rows are held as the positions
//   of their levels' candidates, and the ids rebuilt from them only for the
//   rows kept (where_rows.hpp): the rows a match keeps are the ones the
//   join's bindings held, in the same order. The narrowing's prob(e) reads
//   come from the candidate walk when it kept them (narrow-probs.walk: the
//   same stored records, read once), else from the records read again
//   (narrow-probs.records); walk_probs() below says when.
// - narrowed-compare: narrowed-rows whose row clause is one comparison of
//   two calls that the carried values answer (`E[a.x] < E[c.x]`): each
//   joined row is decided in the join by comparing its two carried values
//   with the shared operator, and a row kept is stored from the join's
//   bindings (where/carried_compare.hpp says why it agrees: no read fails,
//   a comparison never fails, so the batch road gives the same value on
//   every row). A join whose whole clause has that form, though no
//   conjunct narrows, is narrowed too, nothing dropped, for the values to
//   be carried (a read some candidate does not answer leaves the join
//   unnarrowed, and its rows asked in batches).
// - in-walk: one edge pattern whose clause is `prob(e) <cmp> number` (the
//   number on either side), or several such comparisons joined by `and`,
//   e its edge variable: the candidate walk answers it from each edge's
//   stored record (CandidateWalk's filtered walk) and the kept candidates
//   become the matches as they are. The walk reads the probability as the
//   general road reads it: the stored record is what the graph answers for
//   every edge no pending insertion or posterior change touches
//   (EdgeProbColumn's rule), the same floors, the same division, so the
//   same value, NaN included. Comparisons are the shared operators
//   (ir/expr/ops.hpp): NaN compares false, and they and `and` never fail,
//   so a clause whose reads all answer has one value and no error, and a
//   candidate it is false for is dropped exactly as the general road drops
//   it. A candidate whose record does not answer (a touched edge, a
//   pending insertion, a competing edge whose probability cannot be
//   computed) is kept by the walk and asked as the batch-rows road asks
//   (in batches, one by one where a batch gives up), in edge id order;
//   the answered ones cannot fail, so the values and the first error are
//   the general road's.
// - in-walk-rows: the same walk for a clause whose other conjuncts (beside
//   such comparisons, joined by `and`) have only binary operators that
//   give truth values (comparisons, `and`, `or`: they accept any operands,
//   NaN included) beside the unary ones (never refused) and read E[v.attr]
//   or prob(e): such a conjunct fails only where one of its reads does. `and` evaluates every operand, so a
//   candidate a comparison is false for is dropped only when the clause
//   cannot fail there: the walk asks the pass whether each E read of the
//   clause answers for the candidate's nodes (its probability answered
//   already); one that does not is kept as unanswered. Every candidate
//   kept is then asked the whole clause as the batch-rows road asks it.
//   Those conjuncts may also read moments of v.attr (variance, stddev,
//   effective_n, quantile, ci_lo, ci_hi: their p is a literal checked when
//   the clause is resolved, so they fail only where the node lacks the
//   attribute, exactly where E[v.attr] fails) and credible(e) with no rho
//   and a p written as a number credible accepts (finite, in [0, 1]: a p
//   outside fails on every row, so such a clause is not taken here); it
//   fails only where prob(e) does, and the walk answered that already.
// - in-walk-degrees: in-walk-rows whose conjuncts also include, or are
//   only, `degree(v) <cmp> number` or `degree(v, min_prob = number) <cmp>
//   number` (either way round) of the pattern's source or destination
//   variable, one min_prob for all, and no other degree call: the walk
//   tests them on each candidate's node beside the probability
//   comparisons, from the pass's degree counts (the counts every degree
//   call of the clause reads, DegreeCounts, built before the walk), so the
//   same value, and a comparison of two numbers never fails. A candidate
//   they are false for is dropped under in-walk-rows' rule (every read of
//   the clause answers for it). Where the counts do not answer (a stopped
//   run, counts of another threshold) the walk drops nothing and every
//   candidate is asked. A clause of one variable with no probability
//   comparison stays on the memo road.
// - in-walk-nodes: a clause whose every conjunct the walk decides: the
//   tests above, credible(e) <cmp> number where the comparison holds for
//   credible's 1 and not its 0 (credible(e, p) is then `prob(e) >= p`, a
//   NaN probability false both ways, and is tested so) or for both (it
//   then holds for any probability), and, one at least, `f(v.attr) <cmp>
//   number` (either way round), f E or a moment, v the source or
//   destination variable (walk-filter.node-bits). Those and the degree
//   tests read one node: they are decided once per node before the walk
//   (where/node_test_bits.hpp), from the columns the clause's calls read
//   first and the degree counts, so the same values and comparisons; a
//   node the column does not hold (it lacks the attribute, or its id lies
//   beyond the column) is left undecided. The walk drops a candidate its
//   tests are false for only where its nodes are decided (every read of
//   the clause then answers and none can fail), keeps one they hold for as
//   a match, and keeps any other as unanswered, asked the whole clause as
//   in-walk asks it: the values and the first error are the general
//   road's. Where the counts do not answer, it runs as in-walk-rows with
//   nothing dropped. Tried before in-walk-rows and in-walk-degrees; a
//   test closing walk-filter.node-bits leaves the clause to them.
// The where clause is evaluated inside the join; should one fail, the join
// runs again over every candidate without it and the whole clause is asked
// of the matches in action order, so that the error reported is the first
// match's (match_join.cpp): that second join follows an error, it is not a
// road the plan chooses.
//
// Action roads (resolved_actions.hpp):
// - graph: every action through the graph's own calls.
// - direct: actions that set let values and change node attributes only,
//   on the graph the pass owns (rule_pass.cpp makes it so before its
//   actions run: BeliefGraph::owned): reads and writes go through a
//   pointer to each match's stored belief, which is what the graph's calls
//   read and change; a belief the node lacks takes the graph's own call,
//   which fails where it fails.
// - batches: the direct road whose actions name only bound variables and
//   whose values batch: matches in batches that change no node another one
//   reads or changes, each action's value computed for a batch at once.
//   Per-row give-ups stay in the runner: a batch that cannot answer an
//   action runs it and the later ones match by match, a match whose node
//   lacks an attribute runs alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/graph/degree_counts.hpp"
#include "core/engine/rule_exec/actions/action_batches.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/where/carried_compare.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "core/engine/rule_exec/where/where_prefilter.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

class ResolvedActions;
struct MatchSources;

// How each match is asked its clause (the top of this file).
enum class WhereRoad : std::uint8_t { None, Memo, PerRow, BatchRows, InWalk };

// The road's state, by how the matches are found.
// One node pattern: the stored nodes of its label (match_nodes.cpp).
struct NodeRoad {};
// One edge pattern, its candidates walked when the road runs
// (match_edges.cpp).
struct EdgeRoad {};
// One edge pattern whose clause the candidate walk answers
// (match_in_walk.cpp): the complete walk filter, its tests, reads and
// whether every candidate kept is asked (WalkProbFilter::asks_rows); the
// run sets its degree counts and can_drop.
struct InWalkRoad {
  WalkProbFilter filter;
};
// Several patterns joined (match_join.cpp): their patterns and candidates
// in join order, the narrowing when taken (its candidates, residual clause
// and carried values; the evaluator reads the carried values), and how its
// rows are held. The run takes the lists and the narrowing: what the join
// changes in place (the lists it swaps, the carried values it reorders)
// is the run's own.
struct JoinRoad {
  std::vector<ast::PatternItem> ordered;
  std::vector<CandidateList> candidates;
  std::optional<Narrowing> narrowing;
  // On the narrowed-rows road the joined rows are held as the positions of
  // their levels' candidates (the carried values are read by position),
  // and given their ids before each batch is asked only when the row
  // clause reads more than the carried values (rows_read_ids); else only
  // the rows kept, or asked one by one, get them.
  bool rows_as_positions = false;
  bool rows_read_ids = false;
  // The narrowed-compare road: the row clause as a comparison of two of
  // the narrowing's carried reads.
  std::optional<CarriedCompare> compare;
};
using PassRoad = std::variant<NodeRoad, EdgeRoad, InWalkRoad, JoinRoad>;

class PassPlan {
 public:
  // Plans the pass of `rule` (its where clause analysed as `shape`) over
  // `sources` (its layout and, for a join, its candidates, which the plan
  // takes) on `graph` with `globals` (`degrees` as WhereEvaluator takes
  // them): prepares its evaluator for the clause each row is asked
  // (narrowing a join's candidates when it can), chooses the where road and
  // the action road `actions` allow. No road condition is tested after it.
  static PassPlan make(const graph::BeliefGraph& graph, const ast::RuleDef& rule, const ClauseShape& shape,
                       MatchSources sources, std::span<const NamedValue> globals, graph::DegreeCounts* degrees,
                       const ResolvedActions& actions);

  const MatchLayout& layout() const { return layout_; }
  // The road and its state; the evaluator prepared for its row clause.
  PassRoad& road() { return road_; }
  const PassRoad& road() const { return road_; }
  WhereEvaluator& where() { return *where_; }
  // The whole where clause (null: none) and its memo key.
  const ast::ExprAst* clause() const { return clause_; }
  WhereMemo::Key clause_key() const { return clause_key_; }
  // The clause each match is asked as it is found (the whole clause, or
  // what narrowing left: null when nothing), its road and its memo key.
  const ast::ExprAst* row_clause() const { return row_clause_; }
  WhereRoad where_road() const { return where_road_; }
  WhereMemo::Key row_key() const { return row_key_; }
  ActionRoad action_road() const { return action_road_; }

  // Which of a join's patterns (as `rule` writes them; 1: kept, empty:
  // none) the candidate walk keeps each candidate's probability for, for a
  // narrowing to read: decided once, before the walk and the plan, from
  // the graph's gate and the clause's `shape`. On a compacted() graph every
  // stored record is what the graph reads; a pattern is asked when the
  // where clause passes its edge variable to a call. The walk keeps them
  // on its few-types road, for a list of independent edges in id order;
  // one that must drop what it was asked for says so
  // (narrow-probs.dropped), and the narrowing reads the records again
  // (narrow-probs.records: the same values).
  static std::vector<std::uint8_t> walk_probs(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                              const ClauseShape& shape);

  // "where=<road> actions=<road>": where none, memo, per-row, batch-rows,
  // in-walk, in-walk-rows, in-walk-degrees, in-walk-nodes, narrowed,
  // narrowed-rows or narrowed-compare;
  // actions graph, direct or batches. E.g.
  // "where=narrowed-rows actions=batches".
  std::string describe() const;

 private:
  // The in-walk road, when the clause has its form for `pattern`.
  void plan_in_walk(const ClauseShape& shape, const ast::PatternItem& pattern);
  // The join road: its candidates narrowed where the clause allows, and
  // the row clause what narrowing leaves.
  void plan_join(const ClauseShape& shape, MatchSources& sources);

  MatchLayout layout_;
  std::unique_ptr<WhereEvaluator> where_;
  PassRoad road_;
  const ast::ExprAst* clause_ = nullptr;
  WhereMemo::Key clause_key_;
  const ast::ExprAst* row_clause_ = nullptr;
  WhereRoad where_road_ = WhereRoad::None;
  WhereMemo::Key row_key_;
  ActionRoad action_road_ = ActionRoad::Graph;
};

}  // namespace nivorel::engine::rule_exec
