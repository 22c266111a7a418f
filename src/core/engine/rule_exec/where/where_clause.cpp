/*
 * Evaluates a rule's where clause, either for one match or for a batch of rows. prepare resolves
 * the clause against the match layout and builds its attribute columns and, when needed, an
 * edge-probability column. holds then evaluates through Reader; holds_rows evaluates through
 * RowsReader, which can also take values that carry matched to the join's carried reads. Exists
 * subqueries go through exists: it finds a subquery's candidates once, buckets them by source or
 * destination on demand, and evaluates the subquery's own clause with per-depth scratch bindings.
 * Call prepare before holds, holds_rows or carry; carry's matches last until the next prepare.
 */
#include "core/engine/rule_exec/where/where_clause.hpp"

#include <algorithm>

#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/match/node_buckets.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {

using ast::ExprAst;
using errors::ExecResult;

// One per exists node, kept in exists_. It holds either the candidate list or the error that
// finding it produced, so every later ask of that subquery fails the same way.
struct WhereEvaluator::ExistsIndex {
  std::optional<errors::ExecError> error;  // finding the candidates failed
  CandidateList list;
  // Built in arena_ memory by exists the first time an outer source (by_src) or destination
  // (by_dst) binding is known.
  const NodeBuckets* by_src = nullptr;  // made on first use
  const NodeBuckets* by_dst = nullptr;
};

WhereEvaluator::WhereEvaluator(const graph::BeliefGraph& graph, std::span<const NamedValue> globals,
                               graph::DegreeCounts* degrees)
    : graph_(graph), globals_(globals), cache_(degrees) {}

WhereEvaluator::~WhereEvaluator() = default;

// Reads a clause's names by position and its attributes and edge
// probabilities from the columns (the prepared clause), asking the graph
// what they do not cover; every other built-in is evaluated from its
// resolved call.
struct WhereEvaluator::Reader {
  WhereEvaluator& w;
  const RuleExpr& expr;
  // The attribute refs that calls use when `columns` is false: a subquery's own refs from
  // refs_for.
  std::span<const graph::BeliefGraph::AttrRef> refs;
  bool columns;  // the prepared clause: its columns answer first
  // Indexed by the slot numbers of the resolved expression.
  std::span<const NodeBinding> nodes;
  std::span<const EdgeBinding> edges;

  graph::NodeId node(std::uint32_t slot) const { return nodes[slot].id; }
  graph::EdgeId edge(std::uint32_t slot) const { return edges[slot].id; }
  double local(std::uint32_t) const { return 0.0; }  // a where clause has no let values
  // A subquery's clause reads only the graph and the cache, with its own refs and errors; the
  // prepared clause also gets its columns and the probs_ column.
  RuleCallEnv env() const {
    if (!columns) return {w.graph_, &w.cache_, refs, expr.call_errors()};
    return w.prepared_env();
  }
  // Matches only a plain prob(e) read. A comparison form or a call that carries a resolve error
  // goes through eval_rule_call instead.
  static bool edge_prob(const RuleCall& c) {
    return c.id == builtins::BuiltinId::Prob && !c.comparison && c.error == RuleCall::kNone;
  }

  // Errors propagate to the caller, unlike in try_call.
  ExecResult<double> call(const RuleCall& c, std::span<const double> args) const {
    return eval_rule_call(c, call_ids(c, *this), args, env());
  }
  // The same without errors: a call that fails makes the plain road give
  // up. A miss of the columns is still asked of the graph here (pending
  // changes can leave many ids uncovered, and giving up on each of them
  // would evaluate those rows twice).
  bool try_call(const RuleCall& c, std::span<const double> args, double& out) const {
    if (columns) {
      if (c.id == builtins::BuiltinId::E) return w.try_mean(c.x.attr, node(c.x.slot), out);
      if (edge_prob(c)) return w.try_edge_prob(edge(c.edge), out);
    }
    return value_of(eval_rule_call(c, call_ids(c, *this), args, env()), out);
  }
  ExecResult<double> exists(const ExistsSite& site) const { return w.exists(site, nodes, edges); }
};

// Drops the error and keeps only success or failure.
bool WhereEvaluator::value_of(const ExecResult<double>& r, double& out) {
  if (!r) return false;
  out = *r;
  return true;
}

// Fallback for a column miss (State::Unknown), read through the prepared clause's attr_refs_.
bool WhereEvaluator::graph_mean(std::uint32_t attr, graph::NodeId id, double& out) const {
  return value_of(graph_.expectation(id, attr_refs_[attr]), out);
}

// Reads the column first, then asks the graph when there is no column or it lacks `id`.
bool WhereEvaluator::try_edge_prob(graph::EdgeId id, double& out) const {
  if (probs_) {
    const std::optional<double> p = probs_->find(id);
    if (p.has_value()) {
      out = *p;
      return true;
    }
  }
  return value_of(graph_.prob_mean(id), out);
}

// The batch road's reader: ids row after row, each call answered as the
// reader's try_call answers it.
struct WhereEvaluator::RowsReader {
  WhereEvaluator& w;
  const graph::NodeId* nodes;
  const graph::EdgeId* edges;
  const std::uint32_t* at;  // levels list positions per row, or null
  std::size_t levels;

  // Ids lie row-major: with node_count_ 2, row 3's slot 1 is nodes[7].
  graph::NodeId node(std::uint32_t slot, std::size_t row) const { return nodes[row * w.node_count_ + slot]; }
  graph::EdgeId edge(std::uint32_t slot, std::size_t row) const { return edges[row * w.edge_count_ + slot]; }
  double local(std::uint32_t) const { return 0.0; }  // a where clause has no let values
  // Tries carried values first, then E through try_mean, then plain prob(e) through try_edge_prob,
  // and otherwise the batched call evaluator. One failing row gives up the whole batch with false,
  // so holds_rows returns false.
  bool call_rows(const RuleCall& c, std::span<const double* const> args, std::size_t rows, double* out) const {
    if (at != nullptr) {
      // carried_for_ is indexed by the call's position among the resolved calls; the bound check
      // also covers an empty carried_for_.
      const auto k = w.resolved_.call_index(c);
      if (k < w.carried_for_.size() && w.carried_for_[k] != nullptr) {
        const CarriedRead& carried = *w.carried_for_[k];
        const double* values = carried.values.data();
        // at[row * levels + pattern] is the row's position in that pattern's candidate list: with
        // levels 3, row 2 of pattern 1 reads at[7].
        for (std::size_t row = 0; row < rows; ++row) out[row] = values[at[row * levels + carried.pattern]];
        return true;
      }
    }
    if (c.id == builtins::BuiltinId::E) {
      for (std::size_t row = 0; row < rows; ++row) {
        if (!w.try_mean(c.x.attr, node(c.x.slot, row), out[row])) return false;
      }
      return true;
    }
    if (Reader::edge_prob(c)) {
      for (std::size_t row = 0; row < rows; ++row) {
        if (!w.try_edge_prob(edge(c.edge, row), out[row])) return false;
      }
      return true;
    }
    return eval_rule_call_rows(c, *this, args, rows, w.prepared_env(), out);
  }
};

// Resets the carried state and the subquery refs. A null clause makes holds answer true, and
// batches() is then false.
void WhereEvaluator::prepare(const ExprAst* where, const MatchLayout& layout) {
  prepared_ = where;
  inner_refs_.clear();
  carried_for_.clear();
  carried_only_ = false;
  if (where == nullptr) return;
  ExprScope scope{{}, globals_, {layout.node_names.data(), layout.node_names.size()},
                  {layout.edge_names.data(), layout.edge_names.size()}};
  resolved_ = RuleExpr(*where, scope, true);
  node_count_ = layout.node_names.size();
  edge_count_ = layout.edge_names.size();
  // The graph does not change: a column of the clause prepared before (a
  // join's whole clause, then what narrowing leaves of it) serves again.
  std::vector<AttrColumn> before = std::move(attr_columns_);
  const std::vector<graph::BeliefGraph::AttrRef> before_refs = std::move(attr_refs_);
  attr_columns_.clear();
  attr_columns_.reserve(resolved_.attrs().size());
  attr_refs_.clear();
  for (std::uint32_t i = 0; i < resolved_.attrs().size(); ++i) {
    const std::string_view attr = resolved_.attrs()[i];
    const bool precision = resolved_.reads_precision(i);
    // A column is reused only if it has the same attribute name and either already holds precision
    // or the clause does not read precision. A column without precision never serves a clause that
    // needs precision.
    auto same = std::find_if(before_refs.begin(), before_refs.end(), [&](const graph::BeliefGraph::AttrRef& r) {
      // The column's index comes from the ref's position in the parallel vector.
      const AttrColumn& c = before[static_cast<std::size_t>(&r - before_refs.data())];
      return r.name == attr && (c.has_precision() || !precision);
    });
    if (same != before_refs.end()) {
      attr_columns_.push_back(std::move(before[static_cast<std::size_t>(same - before_refs.begin())]));
    } else {
      attr_columns_.emplace_back(graph_, attr, precision);
    }
    // Refs are taken fresh for every attribute, whether its column was reused or newly built.
    attr_refs_.push_back(graph_.attr_ref(attr));
  }
  // The scratch has a size only when the clause can batch; otherwise it is empty.
  batch_scratch_.assign(resolved_.batches() ? resolved_.batch_scratch() : 0, 0.0);
  probs_.reset();
  // A single column serves every edge slot, so it is built once, as soon as any slot reads
  // prob(e).
  for (std::size_t slot = 0; slot < edge_count_; ++slot) {
    if (resolved_.reads_edge_prob(static_cast<std::uint32_t>(slot))) {
      probs_.emplace(graph_);
      break;
    }
  }
}

ExecResult<bool> WhereEvaluator::holds(std::span<const NodeBinding> nodes, std::span<const EdgeBinding> edges) {
  if (prepared_ == nullptr) return true;
  Reader reader{*this, resolved_, attr_refs_, true, nodes, edges};
  NIVOREL_ASSIGN_OR_RETURN(double v, resolved_.eval(reader));
  return expr::is_truthy(v);
}

bool WhereEvaluator::holds_rows(std::span<const graph::NodeId> nodes,
                                std::span<const graph::EdgeId> edges, std::size_t rows,
                                std::span<std::uint8_t> answers, const std::uint32_t* at,
                                std::size_t levels) {
  // `at` is passed on only after carry has run; without that, any positions given are ignored.
  RowsReader reader{*this, nodes.data(), edges.data(), carried_for_.empty() ? nullptr : at, levels};
  if (!resolved_.eval_rows(rows, reader, batch_scratch_)) return false;
  // Each row's answer is taken from the first `rows` entries of batch_scratch_, with truthiness as
  // in holds.
  for (std::size_t row = 0; row < rows; ++row) answers[row] = expr::is_truthy(batch_scratch_[row]) ? 1 : 0;
  return true;
}

// E[v.attr] is matched by node slot and attribute name (not by index), and plain prob(e) by edge
// slot. The first carried read that matches wins; when `pattern` is given, reads of other patterns
// are skipped.
const CarriedRead* carried_for(std::span<const CarriedRead> carried, const RuleCall& c,
                               std::span<const std::string_view> attrs, std::optional<std::size_t> pattern) {
  for (const CarriedRead& read : carried) {
    if (pattern && read.pattern != *pattern) continue;
    if (c.id == builtins::BuiltinId::E && c.x.kind == RuleCall::Side::Kind::Attr) {
      if (read.mean && read.slot == c.x.slot && read.attr == attrs[c.x.attr]) return &read;
    } else if (c.id == builtins::BuiltinId::Prob && !c.comparison && c.error == RuleCall::kNone &&
               c.edge != RuleCall::kNone) {
      if (!read.mean && read.slot == c.edge) return &read;
    }
  }
  return nullptr;
}

void WhereEvaluator::carry(std::span<const CarriedRead> carried) {
  const std::span<const RuleCall> calls = resolved_.calls();
  carried_for_.assign(calls.size(), nullptr);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    // std::nullopt: any pattern's read may answer the call.
    carried_for_[k] = carried_for(carried, calls[k], resolved_.attrs(), std::nullopt);
  }
  // A bare name that is not a global reads a variable's id.
  const ClauseNames names = clause_names(*prepared_);
  const bool reads_ids = std::any_of(names.bare.begin(), names.bare.end(), [&](std::string_view n) {
    return std::none_of(globals_.begin(), globals_.end(), [&](const NamedValue& g) { return g.name == n; });
  });
  // Rows held only as positions suffice only when the clause reads no variable's id, has no exists
  // names, and every call has a carried read.
  carried_only_ = !reads_ids && names.in_exists.empty() &&
                  std::find(carried_for_.begin(), carried_for_.end(), nullptr) == carried_for_.end();
}

RuleCallEnv WhereEvaluator::prepared_env() {
  return {graph_, &cache_, attr_refs_, resolved_.call_errors(), attr_columns_, probs_ ? &*probs_ : nullptr};
}

// Cached by RuleExpr address with a linear search; inner_refs_ is cleared by prepare.
std::span<const graph::BeliefGraph::AttrRef> WhereEvaluator::refs_for(const RuleExpr& expr) {
  for (auto& [key, refs] : inner_refs_) {
    if (key == &expr) return refs;
  }
  std::vector<graph::BeliefGraph::AttrRef> refs;
  for (std::string_view attr : expr.attrs()) refs.push_back(graph_.attr_ref(attr));
  inner_refs_.emplace_back(&expr, std::move(refs));
  return inner_refs_.back().second;
}

// Cached by Exists node address, so each subquery's candidates are found once per evaluator. The
// label table is also built once, when first needed.
WhereEvaluator::ExistsIndex& WhereEvaluator::index_for(const ExprAst::Exists& ex) {
  for (auto& [key, index] : exists_) {
    if (key == &ex) return *index;
  }
  if (!labels_) labels_.emplace(graph_);
  auto index = std::make_unique<ExistsIndex>();
  auto found = find_pattern_candidates(graph_, {&*ex.pattern, 1}, *labels_);
  if (found) {
    // Only one pattern was asked for, so the result's single list is taken.
    index->list = std::move((*found)[0]);
  } else {
    index->error = std::move(found.error());
  }
  exists_.emplace_back(&ex, std::move(index));
  return *exists_.back().second;
}

[[gnu::noinline]] ExecResult<double> WhereEvaluator::exists(const ExistsSite& site,
                                                            std::span<const NodeBinding> nodes,
                                                            std::span<const EdgeBinding> edges) {
  const ast::ExprAst::Exists& ex = *site.exists;
  ExistsIndex& ix = index_for(ex);
  if (ix.error) return util::fail(*ix.error);
  std::optional<graph::NodeId> src;
  std::optional<graph::NodeId> dst;
  std::optional<graph::EdgeId> edge;
  if (site.outer_src) src = nodes[*site.outer_src].id;
  if (site.outer_dst) dst = nodes[*site.outer_dst].id;
  if (site.outer_edge) edge = edges[*site.outer_edge].id;

  // Candidates that can agree with the outer bindings, in list order.
  std::span<const EdgeMatchCandidate> range(ix.list);
  if (src) {
    if (!ix.by_src) ix.by_src = new (arena_->alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
                                    NodeBuckets(ix.list, true, *arena_);
    range = ix.by_src->find(*src);
  } else if (dst) {
    if (!ix.by_dst) ix.by_dst = new (arena_->alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
                                    NodeBuckets(ix.list, false, *arena_);
    range = ix.by_dst->find(*dst);
  } else if (edge) {
    // Binary search, since the list is in edge id order.
    auto it = std::lower_bound(ix.list.begin(), ix.list.end(), *edge,
                               [](const EdgeMatchCandidate& c, graph::EdgeId e) { return c.edge < e; });
    // At most the one candidate at the lower bound; the loop's edge check drops it unless its id
    // matches, and past the end the range is empty.
    range = range.subspan(static_cast<std::size_t>(it - ix.list.begin()),
                          it == ix.list.end() ? 0 : 1);
  }

  // This level's scratch bindings (the outer row, then the pattern's
  // variables); deeper subqueries use the next ones.
  if (scratch_.size() <= exists_depth_) scratch_.push_back(std::make_unique<Scratch>());
  // Scratch is held by unique_ptr, so a deeper level's push_back cannot move the bindings this
  // level is using.
  Scratch& sub = *scratch_[exists_depth_];
  struct Level {
    std::size_t& depth;
    explicit Level(std::size_t& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(exists_depth_);

  bool found = false;
  run_limits::Poller poll;
  for (const EdgeMatchCandidate& c : range) {
    // Checks the run limits at each candidate and returns their error when the run must stop.
    NIVOREL_TRY(poll());
    if (src && *src != c.src) continue;
    if (dst && *dst != c.dst) continue;
    if (edge && *edge != c.edge) continue;
    // Without a where clause, the first agreeing candidate decides.
    if (!site.where) {
      found = true;
      break;
    }
    sub.nodes.clear();
    sub.edges.clear();
    // Outer bindings are copied by position into the site's names; names past the outer row get
    // default ids until the pattern's slots below overwrite theirs.
    for (std::size_t i = 0; i < site.node_names.size(); ++i) {
      sub.nodes.push_back({site.node_names[i], i < nodes.size() ? nodes[i].id : graph::NodeId()});
    }
    for (std::size_t i = 0; i < site.edge_names.size(); ++i) {
      sub.edges.push_back({site.edge_names[i], i < edges.size() ? edges[i].id : graph::EdgeId()});
    }
    sub.nodes[site.src_slot].id = c.src;
    sub.nodes[site.dst_slot].id = c.dst;
    sub.edges[site.edge_slot].id = c.edge;
    // columns false: the subquery reads the graph with its own refs, not the prepared clause's
    // columns.
    Reader reader{*this, *site.where, refs_for(*site.where), false, sub.nodes, sub.edges};
    NIVOREL_ASSIGN_OR_RETURN(double v, site.where->eval(reader));
    found = expr::is_truthy(v);
    if (found) break;
  }
  // A negated subquery holds exactly when no candidate satisfied it.
  if (ex.negated) found = !found;
  return found ? 1.0 : 0.0;
}

}  // namespace nivorel::engine::rule_exec
