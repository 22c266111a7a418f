// Message texts of the metric step and of prune predicates.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::flow_exec::msg {

// --- metric step (all Internal) ---
inline constexpr util::Message<0> kNoGraphsForMetrics{"no graphs defined for metric evaluation"};
inline constexpr util::Message<2> kMetricTargetMissing{"metric '{}' target graph '{}' missing"};
inline constexpr util::Message<1> kUnknownExportedMetric{"unknown metric '{}' in export_metric"};

// --- prune predicates (all Validation) ---
inline constexpr util::Message<1> kPruneUnsupportedFunction{"unsupported function '{}' in prune predicate"};
inline constexpr util::Message<1> kPruneNoNamedArgs{"{}() does not accept named arguments"};
inline constexpr util::Message<1> kPruneSinglePositional{"{}(): expected single positional argument"};
inline constexpr util::Message<1> kPruneArgumentEdge{"{}(): argument must be 'edge' in prune predicate"};
inline constexpr util::Message<0> kPruneFieldAccess{"field access not allowed in prune predicate"};

}  // namespace nivorel::engine::flow_exec::msg
