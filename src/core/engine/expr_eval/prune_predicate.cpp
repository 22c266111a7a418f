/*
 * Resolves a prune predicate once into an expression whose only leaves are prob(edge) and
 * weight(edge), then evaluates it for one edge or for a batch of edges. PruneResolver answers
 * every other variable, field, exists subquery or call form with a failed leaf carrying its error.
 * Each reader answers the resolved calls by reading the current edge's mean probability or weight
 * expectation from the belief graph. The batch entry points fill up to kBatchEdges rows of scratch
 * at once and return false when the expression has no batch form, the batch is too large or a read
 * fails.
 */
#include "core/engine/expr_eval/prune_predicate.hpp"

#include <algorithm>

#include "core/engine/expr_eval/messages.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::expr_eval {
namespace {

using Builder = ResolvedExpr::Builder;

// What prob(edge) or weight(edge) reads of `edge`.
errors::ExecResult<double> edge_value(const graph::BeliefGraph& graph, graph::EdgeId edge, builtins::BuiltinId id) {
  // The resolver admits only Prob and Weight, so every id other than Prob reads the weight
  // expectation.
  if (id == builtins::BuiltinId::Prob) return graph.prob_mean(edge);
  return graph.edge_weight_expectation(edge);
}

// Claims every part of a predicate (see the header).
struct PruneResolver {
  // Every bare variable fails as unbound, `edge` included: the edge is reachable only as the
  // argument of prob() or weight().
  ResolvedLeaf var(std::string_view name, Builder& b) const { return b.fail(unbound_variable(name)); }
  ResolvedLeaf field(const ast::ExprAst::Field&, Builder& b) const {
    return b.fail(errors::error(errors::Validation, msg::kPruneFieldAccess));
  }
  ResolvedLeaf exists(const ast::ExprAst::Exists&, Builder& b) const {
    return b.fail(exists_not_evaluated_here());
  }
  ResolvedLeaf call(const ast::ExprAst::Call& call, Builder& b) const {
    using builtins::BuiltinId;
    const builtins::Builtin* fn = builtins::lookup(call.name, builtins::Context::Prune);
    if (fn == nullptr || (fn->id != BuiltinId::Prob && fn->id != BuiltinId::Weight)) {
      return b.fail(errors::error(errors::Validation, msg::kPruneUnsupportedFunction, call.name));
    }
    // Only the first argument is checked for a name, as the engine's built-ins do.
    if (first_arg_is_named(call.args)) {
      return b.fail(errors::error(errors::Validation, msg::kPruneNoNamedArgs, call.name));
    }
    const PositionalArgs positional(call.args);
    if (positional.size() != 1) {
      return b.fail(errors::error(errors::Validation, msg::kPruneSinglePositional, call.name));
    }
    // The single argument must be the bare variable named edge: prob(e) or prob(edge.x) fail here.
    const auto* v = positional[0]->get_if<ast::ExprAst::Var>();
    if (v == nullptr || v->name != "edge") {
      return b.fail(errors::error(errors::Validation, msg::kPruneArgumentEdge, call.name));
    }
    // The leaf keeps only the built-in's id; the edge comes from the reader at each evaluation.
    return ResolvedLeaf::call(fn->id);
  }
};

struct PruneReader {
  const graph::BeliefGraph& graph;
  graph::EdgeId edge;
  // Returns 0 only because no variable ever resolves in a prune predicate.
  double var(std::uint8_t /*kind*/, std::uint32_t /*slot*/) const { return 0.0; }  // never resolved
  errors::ExecResult<double> call(builtins::BuiltinId id, std::uint32_t, std::uint32_t, std::span<const double>) const {
    return edge_value(graph, edge, id);
  }
  // call()'s answer as a plain double: the operators of the predicate then
  // build no result of their own.
  bool try_call(builtins::BuiltinId id, std::uint32_t, std::uint32_t, std::span<const double>, double& out) const {
    const errors::ExecResult<double> v = edge_value(graph, edge, id);
    // A failed read returns false without writing `out`.
    if (!v) return false;
    out = *v;
    return true;
  }
  errors::ExecResult<double> exists(std::uint32_t) const { return util::fail(exists_not_evaluated_here()); }
};

// The same reads for a batch of edges, without the walk per edge.
struct PruneBatchReader {
  const graph::BeliefGraph& graph;
  std::span<const graph::EdgeId> edges;
  void var_rows(std::uint8_t /*kind*/, std::uint32_t /*slot*/, std::size_t rows, double* out) const {
    std::fill(out, out + rows, 0.0);  // never resolved
  }
  bool call_rows(builtins::BuiltinId id, std::uint32_t, std::uint32_t, std::span<const double* const>,
                 std::size_t rows, double* out) const {
    // Stops at the first failed read, leaving earlier rows written.
    for (std::size_t r = 0; r < rows; ++r) {
      const errors::ExecResult<double> v = edge_value(graph, edges[r], id);
      if (!v) return false;
      out[r] = *v;
    }
    return true;
  }
};

// The same for edges given by stored position in a graph without pending
// changes: the stored record is the current one, read without a search.
struct PruneStoredBatchReader {
  const graph::BeliefGraph& graph;
  std::span<const std::uint32_t> positions;
  void var_rows(std::uint8_t /*kind*/, std::uint32_t /*slot*/, std::size_t rows, double* out) const {
    std::fill(out, out + rows, 0.0);  // never resolved
  }
  bool call_rows(builtins::BuiltinId id, std::uint32_t, std::uint32_t, std::span<const double* const>,
                 std::size_t rows, double* out) const {
    const graph::BeliefGraphInner& base = graph.base();
    for (std::size_t r = 0; r < rows; ++r) {
      const graph::StoredEdge& e = base.stored_edge_at(positions[r]);
      // A non-competing edge's probability needs no competing groups; a competing one reads them
      // from the base graph, and weight goes through edge_value by the edge's id.
      if (id == builtins::BuiltinId::Prob && !e.is_competing()) {
        out[r] = e.mean_probability_independent();
        continue;
      }
      const errors::ExecResult<double> v =
          id == builtins::BuiltinId::Prob ? e.mean_probability(base.competing_groups()) : edge_value(graph, e.id, id);
      if (!v) return false;
      out[r] = *v;
    }
    return true;
  }
};

}  // namespace

PrunePredicate::PrunePredicate(const ast::ExprAst& predicate) {
  // Resolution happens once here; each eval only walks the resolved form.
  PruneResolver resolver;
  resolved_ = ResolvedExpr(predicate, resolver);
}

errors::ExecResult<double> PrunePredicate::eval(const graph::BeliefGraph& graph, graph::EdgeId edge) const {
  PruneReader reader{graph, edge};
  return resolved_.eval(reader);
}

bool PrunePredicate::eval_batch(const graph::BeliefGraph& graph, std::span<const graph::EdgeId> edges,
                                std::span<double> scratch) const {
  // Nothing is evaluated when the resolved form has no batch path or the batch exceeds
  // kBatchEdges.
  if (!resolved_.batches() || edges.size() > kBatchEdges) return false;
  PruneBatchReader reader{graph, edges};
  return resolved_.eval_rows(edges.size(), reader, scratch);
}

bool PrunePredicate::eval_batch_stored(const graph::BeliefGraph& graph, std::span<const std::uint32_t> positions,
                                       std::span<double> scratch) const {
  if (!resolved_.batches() || positions.size() > kBatchEdges) return false;
  PruneStoredBatchReader reader{graph, positions};
  return resolved_.eval_rows(positions.size(), reader, scratch);
}

}  // namespace nivorel::engine::expr_eval
