// Node-level evaluation: the per-node argument expressions of the
// aggregates (where, contrib, order_by, step), resolved once per aggregate
// call and evaluated once per node. Names: `value` is the fold accumulator
// when there is one (metric variables are not consulted for this name);
// `node` is never a value; any other name is the metric variable of that
// name; an unknown name fails with Internal "unbound variable '{}'". The
// node functions E, variance, stddev, effective_n, quantile, ci_lo, ci_hi,
// degree and entropy all read the evaluated node; their argument checks
// run once, in a fixed order, the first failing one reported where the call
// stands. A bare field access fails with Validation "bare field access not
// supported in metric; use E[node.attr]".
//
// degree reads the outgoing degrees of the graph's nodes from counts built
// once, at the first degree asked (graph/degree_counts.hpp, which says why
// they are degree_outgoing's answers), shared by the expressions of one
// aggregate call: a metric costs one walk over the edges, not one per node.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/degree_counts.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/metrics/labelled_nodes.hpp"
#include "core/engine/metrics/metric_registry.hpp"

namespace nivorel::engine::metrics {

// One per-node expression resolved once for an aggregate's call: metric
// variables become constants, `value` the accumulator's slot, and every
// node function a call by BuiltinId reading its attribute by its symbol in
// `graph`. Borrows the graph, which must not change while it lives.
class NodeExpr {
 public:
  // `degrees`, when given, holds the degrees of `graph` for every
  // expression of the same aggregate call and outlives this one; otherwise
  // the expression keeps its own.
  NodeExpr(const ast::ExprAst& expr, const graph::BeliefGraph& graph, const MetricVariables& variables,
           bool with_value, graph::DegreeCounts* degrees = nullptr);
  // The expression for one node; `value` is the fold accumulator, given
  // exactly when the expression was resolved `with_value` (only while a
  // fold_nodes step is evaluated). A bare `node`, or a bare `value` without
  // accumulator, as the whole expression is refused with its own message;
  // inside a larger expression either is an unbound variable.
  [[nodiscard]] errors::ExecResult<double> eval(graph::NodeId node,
                                                std::optional<double> value) const;
  // The same, for a node whose position in the graph's base is `pos`
  // (kNoPosition when not known): a graph without pending changes then
  // answers E from the stored belief at once, without finding the node by
  // id. The same values and errors.
  [[nodiscard]] errors::ExecResult<double> eval(graph::NodeId node, std::uint32_t pos,
                                                std::optional<double> value) const;
  static constexpr std::uint32_t kNoPosition = graph::PositionIndex::kNone;

  // The most nodes of one eval_batch.
  static constexpr std::size_t kBatchNodes = expr_eval::ResolvedExpr::kBatchRows;
  // The values of `nodes` (at most kBatchNodes, stored in a graph without
  // pending changes), in their order, for an expression resolved without
  // `value`: the same values eval gives them one by one. Empty when the
  // batch cannot answer every node at once (a node function other than E,
  // an attribute a node lacks, an operation the shared operators refuse);
  // eval then gives each node's exact value or error. The span lives until
  // the next eval_batch.
  [[nodiscard]] std::span<const double> eval_batch(std::span<const LabelledNode> nodes) const;

  // For an expression resolved `with_value` (a fold's step): evaluates the
  // parts that do not read `value` for `nodes` (at most kBatchNodes, stored
  // in a graph without pending changes) at once. False when the batch
  // cannot answer them all (as eval_batch); eval then gives each node's
  // exact value or error. Until the next prepare_batch, eval_prepared(r,
  // nodes[r], value) gives the value or error eval(nodes[r].id,
  // nodes[r].pos, value) gives, reading the prepared parts and walking the
  // rest for that node and accumulator.
  [[nodiscard]] bool prepare_batch(std::span<const LabelledNode> nodes) const;
  [[nodiscard]] errors::ExecResult<double> eval_prepared(std::size_t row, const LabelledNode& node,
                                                         double value) const {
    // A step whose `value` is read through one chain of operations is
    // answered here, in the caller's loop; any other, and a refusal, walk
    // the node.
    double v = 0.0;
    if (resolved_.reads_var_as_chain() && resolved_.chain_row(row, value, batch_scratch_, v)) return v;
    return walk_prepared(row, node, value);
  }
  // Whether prepare_batch may answer (an expression resolved `with_value`
  // whose every call reads E, over a graph without pending changes).
  bool prepares() const { return prepares_; }
  // The resolved form: its chain and constants (fold_chain.hpp).
  const expr_eval::ResolvedExpr& resolved() const { return resolved_; }
  // The values prepare_batch gave the form's node `node` for its rows
  // (node reads no `value`; only after a prepare_batch that answered).
  std::span<const double> prepared(std::uint32_t node, std::size_t rows) const {
    return {batch_scratch_.data() + std::size_t{node} * kBatchNodes, rows};
  }

 private:
  struct Reader;
  struct Resolver;
  const graph::BeliefGraph& graph_;
  // The whole expression is a bare `node` / a bare `value`: refused with
  // its own message (a bare `value` only without accumulator).
  bool root_node_ = false;
  bool root_value_ = false;
  expr_eval::ResolvedExpr resolved_;
  std::vector<graph::BeliefGraph::AttrRef> attrs_;  // by attribute index
  // The graph has no pending changes: its base holds every current belief.
  bool stored_current_ = false;
  // Where in a node's attribute list each attribute was last found, by
  // attribute index: a search hint only (a NodeExpr is used by one walk at
  // a time), so changing it in a const read changes no answer.
  mutable std::vector<std::uint32_t> slot_hints_;
  std::vector<double> zs_;                          // the z of quantile's and ci's p, by call
  std::vector<std::string_view> edge_types_;        // entropy's edge type, by call
  // The degrees degree reads: the aggregate's, else this expression's own.
  graph::DegreeCounts* shared_degrees_ = nullptr;
  mutable graph::DegreeCounts own_degrees_;
  graph::DegreeCounts& degrees() const { return shared_degrees_ != nullptr ? *shared_degrees_ : own_degrees_; }
  struct BatchReader;
  [[nodiscard]] errors::ExecResult<double> walk_prepared(std::size_t row, const LabelledNode& node,
                                                         double value) const;
  // Resolved without `value`, and every call reads E: eval_batch may answer.
  bool batches_ = false;
  // Resolved with `value`, and every call reads E: prepare_batch may answer.
  bool prepares_ = false;
  bool only_expectations_ = true;
  mutable std::vector<double> batch_scratch_;
};

}  // namespace nivorel::engine::metrics
