// Where clauses of rules, with their exists subqueries.
//
// A where clause is evaluated for each match against the pass's input graph,
// before any action of the pass runs, in its resolved form (rule_expr.hpp)
// with the exists subqueries answered here, so they may sit under `not`,
// `-` and the binary operators (one inside a call's argument fails, as in
// any rule expression).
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
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/expr/pass_columns.hpp"
#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/expr/rule_expr.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "frontend/ast/expr.hpp"

namespace nivorel::engine::rule_exec {

class NodeBuckets;

// A read of a join's where clause (E[v.attr], prob(edge variable)) answered
// for every candidate of one pattern, in list order (where_prefilter.hpp).
// An E read of a pattern no conjunct narrows is only checked there
// (`deferred`: every candidate answers it): its values are read when the
// join has placed the candidates, in the order it reads them (match_join.cpp).
struct CarriedRead {
  std::size_t pattern = 0;  // join order
  bool mean = false;        // E[v.attr]; else prob(e)
  std::uint32_t slot = 0;   // the node variable's (mean) or edge variable's slot
  std::string_view attr;    // mean: the attribute
  std::vector<double> values;
  bool deferred = false;
};

// The carried read that answers call `c` of an expression (attribute names
// `attrs`) resolved against the layout the reads were made for, of
// pattern `pattern` when given; null when none does.
const CarriedRead* carried_for(std::span<const CarriedRead> carried, const RuleCall& c,
                               std::span<const std::string_view> attrs, std::optional<std::size_t> pattern);

// Evaluates where clauses against one graph that stays unchanged while the
// evaluator lives (a pass's input graph). Not shared between threads.
class WhereEvaluator {
 public:
  // With `degrees` (the caller's, outliving the evaluator), degree() is
  // answered from those counts (rule_query_cache.hpp).
  WhereEvaluator(const graph::BeliefGraph& graph, std::span<const NamedValue> globals,
                 graph::DegreeCounts* degrees = nullptr);
  ~WhereEvaluator();
  WhereEvaluator(const WhereEvaluator&) = delete;
  WhereEvaluator& operator=(const WhereEvaluator&) = delete;

  // Resolves `where` for matches bound as `layout` names them (the
  // patterns' variables): later asks with exactly those bindings read the
  // clause's attributes from columns of the graph made here, edge
  // probabilities from the stored edges, and its variables by position.
  // The pass plan prepares the clause its rows are asked (pass_plan.hpp);
  // only the join after an error prepares the whole clause again.
  void prepare(const ast::ExprAst* where, const MatchLayout& layout);

  // Whether the prepared clause holds for one match bound as the prepared
  // layout names them: true when its value is not 0.0 (NaN counts as
  // true); the clause sees no let values. No clause prepared: true.
  errors::ExecResult<bool> holds(std::span<const NodeBinding> nodes, std::span<const EdgeBinding> edges);
  // Whether holds_rows can answer the prepared clause: its resolved form
  // has only claimed leaves.
  bool batches() const { return prepared_ != nullptr && resolved_.batches(); }
  // The batch road of holds for the prepared clause: for `rows` rows (at most
  // RuleExpr::kBatchRows) whose ids lie row after row in `nodes` and
  // `edges` (the prepared layout's counts per row), whether the clause
  // holds, in `answers` (1 or 0). Returns false when the batch gives up (a
  // read not answered by the columns or the graph, a refused operation):
  // `answers` then means nothing, and the rows are to be asked with holds.
  // Precondition: batches().
  // With `at` (levels list positions per row, WhereRows), the prepared
  // clause's reads that `carry` matched are taken from the carried values.
  bool holds_rows(std::span<const graph::NodeId> nodes,
                  std::span<const graph::EdgeId> edges, std::size_t rows,
                  std::span<std::uint8_t> answers, const std::uint32_t* at = nullptr,
                  std::size_t levels = 0);

  // The prepared clause's E and prob reads that `carried` answers (the
  // same read of a variable its pattern binds) are taken from there by
  // holds_rows; they hold what the graph answers. Until the next prepare.
  void carry(std::span<const CarriedRead> carried);
  // Whether holds_rows, given the rows' positions, reads nothing but
  // carried values: every call is carried and no variable's id is read
  // (rows held as positions then need no ids to be asked).
  bool reads_carried_only() const { return carried_only_; }
  // By call of the prepared clause: the carried read holds_rows takes it
  // from, or null.
  std::span<const CarriedRead* const> carried_reads() const { return carried_for_; }

  // The prepared clause, resolved, and the globals it is resolved with.
  const ast::ExprAst* prepared() const { return prepared_; }
  const RuleExpr& resolved() const { return resolved_; }
  std::span<const NamedValue> globals() const { return globals_; }
  std::size_t node_count() const { return node_count_; }
  std::size_t edge_count() const { return edge_count_; }
  // The prepared clause's E[v.attr] (attribute index `attr` of the
  // resolved clause) and prob(e) reads, without their errors: false when
  // the read fails.
  bool try_mean(std::uint32_t attr, graph::NodeId id, double& out) const {
    const AttrColumn& column = attr_columns_[attr];
    switch (column.state(id)) {
      case AttrColumn::State::Present:
        out = column.mean(id);
        return true;
      case AttrColumn::State::Absent:
        return false;  // the graph has no such attribute
      case AttrColumn::State::Unknown:
        break;
    }
    return graph_mean(attr, id, out);
  }
  bool try_edge_prob(graph::EdgeId id, double& out) const;
  // Every node's degree(v, min_prob = min_prob) as the prepared clause's
  // calls answer it: the pass's degree counts by node id (built here when
  // they are not yet; a node beyond them has degree 0). None when the
  // counts do not answer it: the run was stopped while they were built, or
  // they were built for another threshold.
  std::optional<std::span<const std::uint32_t>> degree_counts(double min_prob) {
    if (!cache_.degree_outgoing(graph_, graph::NodeId(), min_prob)) return std::nullopt;
    return cache_.counted(graph_, min_prob);
  }
  // Whether try_mean answers for `id`, without reading the value where
  // the column tells (without reading the node's state either where every
  // node of the column holds the attribute: a check of a join's candidates
  // then reads nothing at random).
  bool answers_mean(std::uint32_t attr, graph::NodeId id) const {
    const AttrColumn& column = attr_columns_[attr];
    if (column.present_throughout(id)) return true;
    switch (column.state(id)) {
      case AttrColumn::State::Present:
        return true;
      case AttrColumn::State::Absent:
        return false;
      case AttrColumn::State::Unknown:
        break;
    }
    double unused = 0.0;
    return graph_mean(attr, id, unused);
  }
  // A hint that try_mean(attr, id) comes soon. It changes nothing.
  void prefetch_mean(std::uint32_t attr, graph::NodeId id) const { attr_columns_[attr].prefetch(id); }
  // The column of attribute `attr` of the prepared clause: what its calls
  // read first (E its mean where it is Present, the moments its mean and
  // precision where it holds both, eval_rule_call), the graph elsewhere.
  const AttrColumn& column(std::uint32_t attr) const { return attr_columns_[attr]; }
  // The stored edges' probabilities, when the prepared clause reads them.
  const EdgeProbColumn* edge_probs() const { return probs_ ? &*probs_ : nullptr; }

 private:
  struct ExistsIndex;
  struct Reader;
  struct RowsReader;
  errors::ExecResult<double> exists(const ExistsSite& site, std::span<const NodeBinding> nodes,
                                    std::span<const EdgeBinding> edges);
  ExistsIndex& index_for(const ast::ExprAst::Exists& ex);
  // The attributes of `expr` (a subquery's where clause) in the graph.
  std::span<const graph::BeliefGraph::AttrRef> refs_for(const RuleExpr& expr);
  // What the prepared clause's calls read: the graph, the cache, the columns.
  RuleCallEnv prepared_env();
  bool graph_mean(std::uint32_t attr, graph::NodeId id, double& out) const;
  static bool value_of(const errors::ExecResult<double>& r, double& out);

  const graph::BeliefGraph& graph_;
  std::span<const NamedValue> globals_;
  RuleQueryCache cache_;
  arena_allocator::ScopedArena arena_;
  std::optional<NodeLabelTable> labels_;
  std::vector<std::pair<const ast::ExprAst::Exists*, std::unique_ptr<ExistsIndex>>> exists_;
  // Bindings of the subquery candidate being tried, one per nesting level of
  // exists subqueries: reused, so trying candidates allocates nothing.
  struct Scratch {
    std::vector<NodeBinding> nodes;
    std::vector<EdgeBinding> edges;
  };
  std::vector<std::unique_ptr<Scratch>> scratch_;
  std::vector<std::pair<const RuleExpr*, std::vector<graph::BeliefGraph::AttrRef>>> inner_refs_;
  std::size_t exists_depth_ = 0;
  // The prepared clause.
  const ast::ExprAst* prepared_ = nullptr;
  RuleExpr resolved_;
  std::size_t node_count_ = 0;
  std::size_t edge_count_ = 0;
  std::vector<AttrColumn> attr_columns_;  // by the resolved clause's attribute index
  std::vector<graph::BeliefGraph::AttrRef> attr_refs_;  // the same
  std::optional<EdgeProbColumn> probs_;
  std::vector<double> batch_scratch_;  // the batch road's node values
  std::vector<const CarriedRead*> carried_for_;  // by resolved_ call: its carried values, or null
  bool carried_only_ = false;                     // reads_carried_only()
};

}  // namespace nivorel::engine::rule_exec
