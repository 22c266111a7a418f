// The rule built-ins, evaluated from their resolved calls (rule_expr.hpp):
// every shape was checked when the call was resolved; what is left is what
// depends on the match and the graph (the values of the arguments the call
// evaluated, the beliefs it reads) and, in their place, the shape errors
// the resolver left for later.
//
//   E, variance, stddev, effective_n: the belief's mean, variance
//     (1 / max(precision, 1e-6)), standard deviation, stored precision;
//   quantile(f, p): mean + sd * inv_norm_cdf(p), the mean read first;
//   ci_lo/ci_hi(f, p): the central interval of mass p;
//   cov, corr: 0.0 for two different nodes (nothing read), else the
//     stored covariance or correlation;
//   prob(e): the edge's mean probability; prob(a < b): P(a < b) for
//     independent Gaussian sides;
//   prob_correlated(a < b, rho): with rho checked finite and in [-1, 1];
//     without rho, the stored correlation when both sides are attributes of
//     one node, else 0;
//   credible(event, p = 0.95, rho): p checked finite and in [0, 1], rho as
//     above, then 1.0 when P(event) >= p (a NaN probability is not
//     credible);
//   weight(e): the mean of the edge's weight belief;
//   degree(n, min_prob = 0.0): outgoing edges whose mean probability is at
//     least min_prob;
//   entropy(n, T): the entropy of n's competing group of type T, 0.0
//     without one; winner(n, T, epsilon = 0.01): the winning destination's
//     id, -1.0 without a winner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/expr/pass_columns.hpp"
#include "core/engine/rule_exec/expr/rule_expr.hpp"

namespace nivorel::engine::rule_exec {

class RuleQueryCache;

// What a call reads besides its arguments: the graph (with an optional
// cache for degree, entropy and winner over an unchanging graph), the
// expression's attributes as resolved in that graph and its shape errors;
// over an unchanging graph also columns of its attributes (with their
// precisions where the expression reads more than means) and of its edge
// probabilities, which answer first, exactly as the graph would.
struct RuleCallEnv {
  const graph::BeliefGraph& graph;
  RuleQueryCache* cache;
  std::span<const graph::BeliefGraph::AttrRef> attrs;  // by the expression's attribute index
  std::span<const errors::ExecError> errors;           // RuleExpr::call_errors()
  std::span<const AttrColumn> columns = {};            // by attribute index, or none
  const EdgeProbColumn* probs = nullptr;
};

// The ids of the variables a call reads, taken from the reader's row.
struct CallIds {
  graph::NodeId x{};
  graph::NodeId y{};
  graph::EdgeId edge{};
};
template <class Row>
CallIds call_ids(const RuleCall& c, const Row& row) {
  CallIds ids;
  if (c.x.kind == RuleCall::Side::Kind::Attr) ids.x = row.node(c.x.slot);
  if (c.y.kind == RuleCall::Side::Kind::Attr) ids.y = row.node(c.y.slot);
  if (c.edge != RuleCall::kNone) ids.edge = row.edge(c.edge);
  return ids;
}

// The call's value for a match whose variables read as `ids`, its
// evaluated arguments in `args`.
errors::ExecResult<double> eval_rule_call(const RuleCall& call, const CallIds& ids,
                                          std::span<const double> args, const RuleCallEnv& env);

// The call for `rows` rows of a batch reader that has no faster answer for
// it: row r's ids read from `reader.node(slot, r)` and `reader.edge(slot,
// r)`, its arguments args[k][r], its value in out[r]. False at the first row
// whose call fails: the batch gives up, and its rows are asked one by one.
template <class RowsReader>
bool eval_rule_call_rows(const RuleCall& call, const RowsReader& reader, std::span<const double* const> args,
                         std::size_t rows, const RuleCallEnv& env, double* out) {
  // One row, as call_ids reads it.
  struct Row {
    const RowsReader& reader;
    std::size_t row;
    graph::NodeId node(std::uint32_t slot) const { return reader.node(slot, row); }
    graph::EdgeId edge(std::uint32_t slot) const { return reader.edge(slot, row); }
  };
  std::array<double, expr_eval::ResolvedExpr::kPlainArgs> row_args{};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < args.size(); ++k) row_args[k] = args[k][r];
    errors::ExecResult<double> v =
        eval_rule_call(call, call_ids(call, Row{reader, r}), {row_args.data(), args.size()}, env);
    if (!v) return false;
    out[r] = *v;
  }
  return true;
}

}  // namespace nivorel::engine::rule_exec
