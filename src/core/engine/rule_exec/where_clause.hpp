// Where clauses of rules, with their exists subqueries.
//
// A where clause is evaluated for each match against the pass's input graph,
// before any action of the pass runs, by the engine's evaluator in the rule
// context plus an exists hook, so exists subqueries may sit under `not`, `-`
// and the binary operators (one inside a call's argument fails, as in any
// rule expression).
//
// The input graph does not change while a pass matches, so the candidates of
// each exists subquery are found once per pass (on first use) and grouped by
// source and destination node; a subquery then visits only the candidates
// that agree with the outer bindings, in edge id order, exactly those the
// full scan would accept.
#pragma once

#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/candidates.hpp"
#include "core/engine/rule_exec/match_bindings.hpp"
#include "core/engine/rule_exec/match_set.hpp"
#include "core/engine/rule_exec/pass_columns.hpp"
#include "core/engine/rule_exec/resolved_expr.hpp"
#include "core/engine/rule_exec/rule_expr_context.hpp"
#include "core/engine/rule_exec/rule_query_cache.hpp"
#include "frontend/ast/expr.hpp"

namespace nivorel::engine::rule_exec {

class NodeBuckets;

// Evaluates where clauses against one graph that stays unchanged while the
// evaluator lives (a pass's input graph). Not shared between threads.
class WhereEvaluator {
 public:
  WhereEvaluator(const graph::BeliefGraph& graph, std::span<const NamedValue> globals);
  ~WhereEvaluator();
  WhereEvaluator(const WhereEvaluator&) = delete;
  WhereEvaluator& operator=(const WhereEvaluator&) = delete;

  // Resolves `where` for matches bound as `layout` names them (the
  // patterns' variables): later asks with exactly those bindings read the
  // clause's attributes from columns of the graph made here, edge
  // probabilities from the stored edges, and its variables by position.
  void prepare(const ast::ExprAst* where, const MatchLayout& layout);

  // No where clause: true. Otherwise true when the value is not 0.0 (NaN
  // counts as true); the clause sees no let values.
  errors::ExecResult<bool> holds(const ast::ExprAst* where, std::span<const NodeBinding> nodes,
                                 std::span<const EdgeBinding> edges);
  // Whether holds_rows can answer `where`: it is the prepared clause and
  // its resolved form has only claimed leaves.
  bool batches(const ast::ExprAst* where) const {
    return where != nullptr && where == prepared_ && resolved_.batches();
  }
  // The batch road of holds for the prepared clause: for `rows` rows (at most
  // ResolvedExpr::kBatchRows) whose ids lie row after row in `nodes` and
  // `edges` (the prepared layout's counts per row), whether the clause
  // holds, in `answers` (1 or 0). Returns false when the batch gives up (a
  // read not answered by the columns or the graph, a refused operation):
  // `answers` then means nothing, and the rows are to be asked with holds.
  // Precondition: batches(the prepared clause).
  bool holds_rows(std::span<const graph::NodeId> nodes,
                  std::span<const graph::EdgeId> edges, std::size_t rows,
                  std::span<std::uint8_t> answers);
  // The value of `expr` for the given bindings.
  errors::ExecResult<double> eval(const ast::ExprAst& expr, std::span<const NodeBinding> nodes,
                                  std::span<const EdgeBinding> edges);

 private:
  struct ExistsIndex;
  struct ColumnReader;
  struct RowsReader;
  struct WhereContext;
  errors::ExecResult<double> exists(const ast::ExprAst::Exists& ex,
                                    std::span<const NodeBinding> nodes,
                                    std::span<const EdgeBinding> edges);
  ExistsIndex& index_for(const ast::ExprAst::Exists& ex);

  const graph::BeliefGraph& graph_;
  std::span<const NamedValue> globals_;
  RuleQueryCache cache_;
  arena_allocator::ScopedArena arena_;
  std::optional<NodeLabelTable> labels_;
  std::vector<std::pair<const ast::ExprAst::Exists*, std::unique_ptr<ExistsIndex>>> exists_;
  // Bindings of the subquery candidate being tried, one per nesting level of
  // exists subqueries: reused, so trying candidates allocates nothing.
  std::vector<std::unique_ptr<MatchBindings>> scratch_;
  std::size_t exists_depth_ = 0;
  // The prepared clause.
  const ast::ExprAst* prepared_ = nullptr;
  ResolvedExpr resolved_;
  std::size_t node_count_ = 0;
  std::size_t edge_count_ = 0;
  std::vector<AttrColumn> attr_columns_;  // by the resolved clause's attribute index
  std::optional<EdgeProbColumn> probs_;
  std::vector<double> batch_scratch_;  // the batch road's node values
};

// One where clause for one match (a fresh evaluator: the exists candidates
// are found again).
errors::ExecResult<bool> evaluate_where_clause(const ast::ExprAst* where,
                                               const MatchBindings& bindings,
                                               std::span<const NamedValue> globals,
                                               const graph::BeliefGraph& graph);

}  // namespace nivorel::engine::rule_exec
