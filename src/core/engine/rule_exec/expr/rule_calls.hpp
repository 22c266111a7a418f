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

// Whether a call is a moment of a node field (variance, stddev,
// effective_n, quantile, ci_lo, ci_hi): read from the node's mean and
// precision, it fails only where the node lacks the attribute.
inline bool is_moment(builtins::BuiltinId id) {
  using builtins::BuiltinId;
  return id == BuiltinId::Variance || id == BuiltinId::Stddev || id == BuiltinId::EffectiveN ||
         id == BuiltinId::Quantile || id == BuiltinId::CiLo || id == BuiltinId::CiHi;
}

// Moment call `c` (is_moment) of a belief of mean `mean` and precision
// `precision`: what the call gives for a node whose attribute holds them.
double belief_moment(const RuleCall& c, double mean, double precision);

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

// The call for the `rows` rows of a batch whose ids read as ids[r] and
// whose arguments are args[k][r]: row r's value in out[r]. False at the
// first row whose call fails: the batch gives up, and its rows are asked
// one by one.
//
// One road is chosen per batch, from the call alone:
//   call-rows.degree   degree with the pass's cache: a row whose min_prob has
//                      the bits of the counts' threshold reads the counts
//                      (DegreeCounts::counted), any other row asks the cache
//                      as eval_rule_call does.
//   call-rows.moment   variance, stddev, effective_n, quantile, ci_lo, ci_hi
//                      over columns that hold precisions: a node the column
//                      holds is computed from its mean and precision by the
//                      same function eval_rule_call uses, any other asks
//                      eval_rule_call.
//   call-rows.credible credible(e, p) of an edge variable with the pass's
//                      probability column: p (and rho) checked as
//                      eval_rule_call checks them, the probability from the
//                      column, else eval_rule_call.
//   call-rows.general  every other call: eval_rule_call row by row.
// Every road gives each row eval_rule_call's value: the same reads of the
// same graph, the same arithmetic in the same order; a row it cannot
// answer itself is eval_rule_call's, whose failure gives up the batch as
// on the general road.
bool eval_rule_call_batch(const RuleCall& call, std::span<const CallIds> ids, std::span<const double* const> args,
                          const RuleCallEnv& env, double* out);

// The same for `rows` rows (at most RuleExpr::kBatchRows) of a batch
// reader: row r's ids read from `reader.node(slot, r)` and
// `reader.edge(slot, r)`.
template <class RowsReader>
bool eval_rule_call_rows(const RuleCall& call, const RowsReader& reader, std::span<const double* const> args,
                         std::size_t rows, const RuleCallEnv& env, double* out) {
  // Each row's ids as call_ids reads them, one variable at a time.
  std::array<CallIds, RuleExpr::kBatchRows> ids{};
  if (call.x.kind == RuleCall::Side::Kind::Attr) {
    for (std::size_t r = 0; r < rows; ++r) ids[r].x = reader.node(call.x.slot, r);
  }
  if (call.y.kind == RuleCall::Side::Kind::Attr) {
    for (std::size_t r = 0; r < rows; ++r) ids[r].y = reader.node(call.y.slot, r);
  }
  if (call.edge != RuleCall::kNone) {
    for (std::size_t r = 0; r < rows; ++r) ids[r].edge = reader.edge(call.edge, r);
  }
  return eval_rule_call_batch(call, {ids.data(), rows}, args, env, out);
}

}  // namespace nivorel::engine::rule_exec
