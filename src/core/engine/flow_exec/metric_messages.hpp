// Message texts of the metric step.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::flow_exec::msg {

// --- metric step (all Internal) ---
inline constexpr util::Message<0> kNoGraphsForMetrics{"no graphs defined for metric evaluation"};
inline constexpr util::Message<2> kMetricTargetMissing{"metric '{}' target graph '{}' missing"};
inline constexpr util::Message<1> kUnknownExportedMetric{"unknown metric '{}' in export_metric"};

}  // namespace nivorel::engine::flow_exec::msg
