// Checks of metric expressions, metric-builder calls and prune predicates.
#pragma once

#include <optional>
#include <string_view>

#include "frontend/validate/common.hpp"

namespace nivorel::validate {

// Where a metric expression stands, which decides what it may name.
struct MetricFlags {
  bool node_level = false;      // evaluated per node: node functions are recognised
  bool value_allowed = false;   // the fold accumulator `value` may be read
  bool identifier_arg = false;  // a builder's label or edge-type argument
};

// Checks a metric expression against the metric variables (earlier metrics
// of the flow and its imports). A flow metric is checked with all flags off.
CheckResult validate_metric_expr_scoped(const ast::ExprAst& expr, const NameSet& metric_vars, MetricFlags flags,
                                        const errors::ValidationContext& context,
                                        std::optional<errors::SourceRange> span);

// Checks a prune_edges predicate: `prob` and `weight` take the edge itself.
CheckResult validate_prune_predicate_with_ctx(const ast::ExprAst& predicate,
                                              const errors::ValidationContext& context,
                                              std::optional<errors::SourceRange> span);

// The node-aggregation builders and the arguments they need.
bool is_metric_builder(std::string_view name);
// The message for the first required argument of builder `name` that the
// call lacks; a required argument is present when named, or when there are
// enough positional arguments to reach its place.
std::optional<std::string> missing_builder_argument(std::string_view name, const ArgNames& args);

}  // namespace nivorel::validate
