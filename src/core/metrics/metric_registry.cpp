#include "core/metrics/metric_registry.hpp"

#include <utility>

#include "core/metrics/aggregates.hpp"

namespace nivorel::metrics {

MetricRegistry MetricRegistry::with_builtins() {
  MetricRegistry r;
  r.register_function("count_nodes", std::make_shared<const CountNodes>());
  r.register_function("sum_nodes", std::make_shared<const SumNodes>());
  r.register_function("fold_nodes", std::make_shared<const FoldNodes>());
  r.register_function("avg_degree", std::make_shared<const AvgDegree>());
  return r;
}

void MetricRegistry::register_function(std::string name, std::shared_ptr<const MetricFn> function) {
  functions_.insert_or_assign(std::move(name), std::move(function));
}

const MetricFn* MetricRegistry::find(std::string_view name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second.get();
}

}  // namespace nivorel::metrics
