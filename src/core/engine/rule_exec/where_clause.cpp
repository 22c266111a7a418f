/*
 * Evaluates where clauses for matches against one graph and its globals. prepare resolves a clause
 * for a layout into a positional form, with one column per attribute it reads and an
 * edge-probability column when it reads one. holds uses that form through ColumnReader when the
 * clause and binding counts match, and otherwise walks the expression tree through WhereContext.
 * holds_rows evaluates a batch through RowsReader and gives up on the first read that fails.
 * Exists subqueries are answered from a per-subquery candidate index built on first use, with
 * scratch bindings kept per nesting depth.
 */
#include "core/engine/rule_exec/where_clause.hpp"

#include <algorithm>

#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/rule_exec/node_buckets.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {

using ast::ExprAst;
using errors::ExecResult;

// One per exists subquery, keyed by the subquery's address in exists_. Its pattern's candidates
// are found once, or the error finding them gave is kept and returned on every later ask; the
// bucket indexes are built in the arena only when the subquery is first asked with its source or
// destination bound.
struct WhereEvaluator::ExistsIndex {
  std::optional<errors::ExecError> error;  // finding the candidates failed
  CandidateList list;
  const NodeBuckets* by_src = nullptr;  // made on first use
  const NodeBuckets* by_dst = nullptr;
};

WhereEvaluator::WhereEvaluator(const graph::BeliefGraph& graph, std::span<const NamedValue> globals)
    : graph_(graph), globals_(globals) {}

WhereEvaluator::~WhereEvaluator() = default;

// Reads a prepared clause's names by position and its attributes and edge
// probabilities from the columns, asking the graph what they do not cover.
struct WhereEvaluator::ColumnReader {
  WhereEvaluator& w;
  std::span<const NodeBinding> nodes;
  std::span<const EdgeBinding> edges;

  graph::NodeId node(std::uint32_t slot) const { return nodes[slot].id; }
  graph::EdgeId edge(std::uint32_t slot) const { return edges[slot].id; }
  double local(std::uint32_t) const { return 0.0; }  // a where clause has no let values
  // Ids a column reports as Present are read from it; any other state goes to the graph, so the
  // graph's own error reaches the caller.
  ExecResult<double> mean(std::uint32_t attr, graph::NodeId id) const {
    const AttrColumn& column = w.attr_columns_[attr];
    if (column.state(id) == AttrColumn::State::Present) return column.mean(id);
    return w.graph_.expectation(id, w.resolved_.attrs()[attr]);
  }
  // probs_ exists only when prepare found an edge-probability read; a miss in it is asked of the
  // graph.
  ExecResult<double> edge_prob(graph::EdgeId id) const {
    if (w.probs_) {
      if (const std::optional<double> p = w.probs_->find(id)) return *p;
    }
    return w.graph_.prob_mean(id);
  }
  ExecResult<double> tree(const ExprAst& expr) const { return w.eval(expr, nodes, edges); }
  // The same reads without their errors: a read that fails makes the
  // plain road give up. A miss of the columns is still asked of the graph
  // here (pending changes can leave many ids uncovered, and giving up on
  // each of them would evaluate those rows twice).
  bool try_mean(std::uint32_t attr, graph::NodeId id, double& out) const {
    const AttrColumn& column = w.attr_columns_[attr];
    switch (column.state(id)) {
      case AttrColumn::State::Present:
        out = column.mean(id);
        return true;
      case AttrColumn::State::Absent:
        // False here makes the batch road give up; the per-row road then asks the graph through
        // mean and reports its error.
        return false;  // the graph has no such attribute
      case AttrColumn::State::Unknown:
        break;
    }
    return value_of(w.graph_.expectation(id, w.resolved_.attrs()[attr]), out);
  }
  bool try_edge_prob(graph::EdgeId id, double& out) const {
    if (w.probs_) {
      const std::optional<double> p = w.probs_->find(id);
      if (p.has_value()) {
        out = *p;
        return true;
      }
    }
    return value_of(w.graph_.prob_mean(id), out);
  }
  static bool value_of(const ExecResult<double>& r, double& out) {
    if (!r) return false;
    out = *r;
    return true;
  }
};

// The batch road's reader: ids row after row, each read answered as the
// column reader's try reads answer it.
struct WhereEvaluator::RowsReader {
  WhereEvaluator& w;
  const graph::NodeId* nodes;
  const graph::EdgeId* edges;

  // Ids sit row after row, node_count_ per row: with 4 node slots, slot 2 of row 3 is nodes[14].
  graph::NodeId node(std::uint32_t slot, std::size_t row) const { return nodes[row * w.node_count_ + slot]; }
  graph::EdgeId edge(std::uint32_t slot, std::size_t row) const { return edges[row * w.edge_count_ + slot]; }
  double local(std::uint32_t) const { return 0.0; }  // a where clause has no let values
  // A reader with no bindings suffices, since try_mean uses only the evaluator's columns and
  // graph. The first failing read stops the batch and leaves out partly written.
  bool mean_rows(std::uint32_t attr, std::uint32_t slot, std::size_t rows, double* out) const {
    const ColumnReader reader{w, {}, {}};
    for (std::size_t row = 0; row < rows; ++row) {
      if (!reader.try_mean(attr, node(slot, row), out[row])) return false;
    }
    return true;
  }
  bool edge_prob_rows(std::uint32_t slot, std::size_t rows, double* out) const {
    const ColumnReader reader{w, {}, {}};
    for (std::size_t row = 0; row < rows; ++row) {
      if (!reader.try_edge_prob(edge(slot, row), out[row])) return false;
    }
    return true;
  }
};

// Must precede holds_rows, and holds uses the prepared form only for this same clause pointer.
// Calling it again replaces the resolved form, the columns and the probability column; a null
// clause only clears prepared_ and leaves the rest as it was.
void WhereEvaluator::prepare(const ExprAst* where, const MatchLayout& layout) {
  prepared_ = where;
  if (where == nullptr) return;
  ExprScope scope{{}, globals_, {layout.node_names.data(), layout.node_names.size()},
                  {layout.edge_names.data(), layout.edge_names.size()}};
  resolved_ = ResolvedExpr(*where, scope);
  node_count_ = layout.node_names.size();
  edge_count_ = layout.edge_names.size();
  attr_columns_.clear();
  attr_columns_.reserve(resolved_.attrs().size());
  // One column per attribute the resolved clause reads, in its attrs order, so attribute index i
  // reads attr_columns_[i].
  for (std::string_view attr : resolved_.attrs()) attr_columns_.emplace_back(graph_, attr);
  batch_scratch_.assign(resolved_.batches() ? resolved_.batch_scratch() : 0, 0.0);
  probs_.reset();
  // The probability column is made at most once, when any edge slot's probability is read; without
  // one, every edge read goes straight to the graph.
  for (std::size_t slot = 0; slot < edge_count_; ++slot) {
    if (resolved_.reads_edge_prob(static_cast<std::uint32_t>(slot))) {
      probs_.emplace(graph_);
      break;
    }
  }
}

ExecResult<bool> WhereEvaluator::holds(const ExprAst* where, std::span<const NodeBinding> nodes,
                                       std::span<const EdgeBinding> edges) {
  if (where == nullptr) return true;
  // The resolved form reads bindings by slot, so it is used only for the prepared clause with
  // bindings of the layout's counts; anything else walks the tree against the bindings.
  if (where == prepared_ && nodes.size() == node_count_ && edges.size() == edge_count_) {
    ColumnReader reader{*this, nodes, edges};
    NIVOREL_ASSIGN_OR_RETURN(double v, resolved_.eval(reader));
    return expr::is_truthy(v);
  }
  NIVOREL_ASSIGN_OR_RETURN(double v, eval(*where, nodes, edges));
  return expr::is_truthy(v);
}

// On true each row's answer is 1 or 0. On false the answers may be partly written, and the caller
// then asks each row alone.
bool WhereEvaluator::holds_rows(std::span<const graph::NodeId> nodes,
                                std::span<const graph::EdgeId> edges, std::size_t rows,
                                std::span<std::uint8_t> answers) {
  RowsReader reader{*this, nodes.data(), edges.data()};
  if (!resolved_.eval_rows(rows, reader, batch_scratch_)) return false;
  for (std::size_t row = 0; row < rows; ++row) answers[row] = expr::is_truthy(batch_scratch_[row]) ? 1 : 0;
  return true;
}

// The rule context of a where clause, with the one thing a where clause
// adds: exists subqueries, answered by the evaluator. Calls go to the rule
// context, whose arguments are evaluated there (an exists subquery inside
// an argument is refused as in any rule expression).
struct WhereEvaluator::WhereContext {
  RuleExprContext rule;
  WhereEvaluator& w;
  std::span<const NodeBinding> nodes;
  std::span<const EdgeBinding> edges;

  std::optional<double> resolve_var(std::string_view name) const noexcept { return rule.resolve_var(name); }
  ExecResult<double> eval_function(std::string_view name, expr_eval::PositionalArgs positional,
                                   const std::vector<ast::CallArg>& args, const graph::BeliefGraph& graph) const {
    return rule.eval_function(name, positional, args, graph);
  }
  errors::ExecError field_access(const ExprAst::Field& field) const { return rule.field_access(field); }
  ExecResult<double> exists(const ExprAst::Exists& ex, const graph::BeliefGraph& /*graph*/) const {
    return w.exists(ex, nodes, edges);
  }
};

ExecResult<double> WhereEvaluator::eval(const ExprAst& expr, std::span<const NodeBinding> nodes,
                                        std::span<const EdgeBinding> edges) {
  // No let values are given, and the rule context is handed the evaluator's cache_, shared by
  // every eval it makes.
  const WhereContext ctx{RuleExprContext(nodes, edges, {}, globals_, &cache_), *this, nodes, edges};
  return expr_eval::eval_expr_core(expr, graph_, ctx);
}

// Subqueries seen so far are searched linearly by address, so the same ExprAst node reuses its
// index. The label index is made on first need and shared by all subqueries; candidates are found
// for the one pattern, and a failure is stored rather than returned so each ask reports it.
WhereEvaluator::ExistsIndex& WhereEvaluator::index_for(const ExprAst::Exists& ex) {
  for (auto& [key, index] : exists_) {
    if (key == &ex) return *index;
  }
  if (!labels_) labels_.emplace(graph_);
  auto index = std::make_unique<ExistsIndex>();
  auto found = find_pattern_candidates(graph_, {&*ex.pattern, 1}, *labels_);
  if (found) {
    index->list = std::move((*found)[0]);
  } else {
    index->error = std::move(found.error());
  }
  exists_.emplace_back(&ex, std::move(index));
  return *exists_.back().second;
}

namespace {

// The first binding with the name, or none when the subquery's variable is not bound outside it.
template <class Binding>
auto bound(std::span<const Binding> list, std::string_view name) -> std::optional<decltype(Binding::id)> {
  for (const Binding& b : list) {
    if (b.name == name) return b.id;
  }
  return std::nullopt;
}

}  // namespace

[[gnu::noinline]] ExecResult<double> WhereEvaluator::exists(const ExprAst::Exists& ex,
                                                            std::span<const NodeBinding> nodes,
                                                            std::span<const EdgeBinding> edges) {
  ExistsIndex& ix = index_for(ex);
  if (ix.error) return util::fail(*ix.error);
  const ast::PatternItem& p = *ex.pattern;
  const auto src = bound(nodes, p.src.var);
  const auto dst = bound(nodes, p.dst.var);
  const auto edge = bound(edges, p.edge.var);

  // Candidates that can agree with the outer bindings, in list order.
  std::span<const EdgeMatchCandidate> range(ix.list);
  // A bound source picks the source buckets, else a bound destination the destination buckets,
  // else a bound edge a binary search. The range only narrows: the loop below still checks every
  // bound variable.
  if (src) {
    if (!ix.by_src) ix.by_src = new (arena_->alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
                                    NodeBuckets(ix.list, true, *arena_);
    range = ix.by_src->find(*src);
  } else if (dst) {
    if (!ix.by_dst) ix.by_dst = new (arena_->alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
                                    NodeBuckets(ix.list, false, *arena_);
    range = ix.by_dst->find(*dst);
  } else if (edge) {
    // lower_bound requires ix.list ordered by edge id. A position holding a different edge still
    // yields a one-element range, which the loop rejects: for edges 3 and 7, asking for 5 lands on
    // 7.
    auto it = std::lower_bound(ix.list.begin(), ix.list.end(), *edge,
                               [](const EdgeMatchCandidate& c, graph::EdgeId e) { return c.edge < e; });
    range = range.subspan(static_cast<std::size_t>(it - ix.list.begin()),
                          it == ix.list.end() ? 0 : 1);
  }

  // This level's scratch bindings; deeper subqueries use the next ones.
  if (scratch_.size() <= exists_depth_) scratch_.push_back(std::make_unique<MatchBindings>());
  // A nested exists inside the where expression raises exists_depth_ through Level and so takes
  // the next MatchBindings instead of overwriting this level's while the loop still uses it.
  // Level's destructor restores the depth on every return, errors included.
  MatchBindings& sub = *scratch_[exists_depth_];
  struct Level {
    std::size_t& depth;
    explicit Level(std::size_t& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(exists_depth_);

  bool found = false;
  // Polled once per candidate, so the run limits can stop a long scan; its error returns at once.
  run_limits::Poller poll;
  for (const EdgeMatchCandidate& c : range) {
    NIVOREL_TRY(poll());
    if (src && *src != c.src) continue;
    if (dst && *dst != c.dst) continue;
    if (edge && *edge != c.edge) continue;
    // With no inner where, the first candidate that agrees with the outer bindings decides.
    if (!ex.where_expr) {
      found = true;
      break;
    }
    sub.node_bindings.clear();
    sub.edge_bindings.clear();
    // The outer bindings are copied first and the pattern's own variables are set after them, so
    // the inner where sees both.
    for (const NodeBinding& b : nodes) sub.node_bindings.set(b.name, b.id);
    for (const EdgeBinding& b : edges) sub.edge_bindings.set(b.name, b.id);
    sub.node_bindings.set(p.src.var, c.src);
    sub.node_bindings.set(p.dst.var, c.dst);
    sub.edge_bindings.set(p.edge.var, c.edge);
    NIVOREL_ASSIGN_OR_RETURN(double v, eval(**ex.where_expr, sub.node_bindings, sub.edge_bindings));
    found = expr::is_truthy(v);
    if (found) break;
  }
  // Negation flips the result after the scan: not exists holds when no candidate agreed, so an
  // empty range gives 1.0.
  if (ex.negated) found = !found;
  return found ? 1.0 : 0.0;
}

// A fresh evaluator per call, so no index, column or cache outlives it.
ExecResult<bool> evaluate_where_clause(const ExprAst* where, const MatchBindings& bindings,
                                       std::span<const NamedValue> globals,
                                       const graph::BeliefGraph& graph) {
  WhereEvaluator evaluator(graph, globals);
  return evaluator.holds(where, bindings.node_bindings, bindings.edge_bindings);
}

}  // namespace nivorel::engine::rule_exec
