// The node aggregates a metric expression may call: count_nodes, sum_nodes,
// fold_nodes and avg_degree, and the steps they share.
//
// Every aggregate reads its label first (named "label", else the first
// positional argument, a plain identifier), then its other arguments, and
// only then evaluates anything. Where each part is found (its name, its
// position, whether the engine reads that position) is its row's in the
// built-in table. Nodes are visited in id order; a node takes
// part when its label equals the label byte for byte and its `where`
// expression (named only, optional) is not 0.0 (NaN takes part).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/base.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

class CountNodes final : public MetricFn {
 public:
  errors::ExecResult<double> eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const override;
};

class SumNodes final : public MetricFn {
 public:
  errors::ExecResult<double> eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const override;
};

class FoldNodes final : public MetricFn {
 public:
  errors::ExecResult<double> eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const override;
};

class AvgDegree final : public MetricFn {
 public:
  errors::ExecResult<double> eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                  const MetricVariables& variables) const override;
};

// The argument that fills the part `name` of the aggregate `fn`, found as
// the built-in table's row says: by name, else at the part's position where
// the engine reads one; nullptr when there is none.
[[nodiscard]] const ast::ExprAst* aggregate_part(const MetricArgs& args, builtins::BuiltinId fn,
                                                 std::string_view name);

// The label text of the aggregate `fn`'s call: its "label" part, a plain
// identifier.
[[nodiscard]] errors::ExecResult<std::string_view> parse_label(const MetricArgs& args,
                                                               builtins::BuiltinId fn);

// Kahan summation, in exactly this order of operations:
// y = x - c, t = s + y, c = (t - s) - y, s = t.
struct CompensatedSum {
  double sum = 0.0;
  double compensation = 0.0;
  void add(double x) {
    double y = x - compensation;
    double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
  }
};

}  // namespace nivorel::engine::metrics
