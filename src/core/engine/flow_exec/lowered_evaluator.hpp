// The per-run cache of lowered expressions and the evaluator that uses it.
//
// Every request counts a hit on its key. A key is interpreted until its
// hits reach the threshold of its kind (8 for metrics, 64 for prune
// predicates); at that request the expression is lowered and, from then on,
// run as a register program. An expression that cannot be lowered is
// marked and always interpreted. A program whose run fails (an absent
// variable, a refused operator, a failed edge query) gives way to the
// interpreter for that request, so the answer, value or error, is always
// the interpreter's.
//
// Keys. A prune predicate is identified by (flow, graph, position of the
// transform in the graph's pipeline). A metric is identified by (flow,
// metric name, the expression itself): a flow may define one name several
// times with different expressions, and each definition must run its own
// program.
//
// The state lives for one run and is used under the run's lock; the
// evaluator borrows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/engine/flow_exec/flow_expr_evaluator.hpp"
#include "core/engine/flow_exec/lowered_program.hpp"

namespace nivorel::engine::flow_exec {

inline constexpr std::uint64_t kMetricLoweringThreshold = 8;
inline constexpr std::uint64_t kPruneLoweringThreshold = 64;

struct MetricExprKey {
  std::string flow;
  std::string metric;
  std::string expression;  // expr_fingerprint of the definition's expression
  bool operator==(const MetricExprKey&) const = default;
};

struct PruneExprKey {
  std::string flow;
  std::string graph;
  std::uint64_t position = 0;
  bool operator==(const PruneExprKey&) const = default;
};

struct MetricExprKeyHash {
  std::size_t operator()(const MetricExprKey& k) const noexcept;
};
struct PruneExprKeyHash {
  std::size_t operator()(const PruneExprKey& k) const noexcept;
};

template <class Program>
struct LoweredEntry {
  std::optional<Program> program;
  std::uint64_t hits = 0;  // requests for this key so far
  bool failed = false;     // lowering was refused for this key
};

struct LoweredExprState {
  std::unordered_map<MetricExprKey, LoweredEntry<LoweredMetricProgram>, MetricExprKeyHash> metric_cache;
  std::unordered_map<PruneExprKey, LoweredEntry<LoweredPruneProgram>, PruneExprKeyHash> prune_cache;
};

// A text that identifies an expression exactly: kinds, names, argument
// names and the bits of every number (so 0.0 and -0.0 differ).
[[nodiscard]] std::string expr_fingerprint(const expr::ExprIR& e);

class LoweredExprEvaluator final : public FlowExprEvaluator {
 public:
  explicit LoweredExprEvaluator(LoweredExprState& state, std::uint64_t metric_threshold = kMetricLoweringThreshold,
                                std::uint64_t prune_threshold = kPruneLoweringThreshold)
      : state_(state), metric_threshold_(metric_threshold), prune_threshold_(prune_threshold) {}

  errors::ExecResult<double> eval_metric_expr(std::string_view flow_name, std::string_view metric_name,
                                              const expr::ExprIR& expression, const graph::BeliefGraph& graph,
                                              const metrics::MetricRegistry& registry,
                                              const metrics::MetricVariables& variables) override;
  errors::ExecResult<double> eval_prune_predicate(std::string_view flow_name, std::string_view graph_name,
                                                  std::uint64_t position, const expr::ExprIR& predicate,
                                                  const graph::BeliefGraph& graph, graph::EdgeId edge) override;

 private:
  LoweredExprState& state_;
  std::uint64_t metric_threshold_;
  std::uint64_t prune_threshold_;
};

}  // namespace nivorel::engine::flow_exec
