/*
 * Maps names to shared, immutable metric functions. with_builtins fills a fresh registry with the
 * four aggregates under their builtin-table names, and find returns a non-owning pointer to the
 * entry.
 */
#include "core/metrics/metric_registry.hpp"

#include <utility>

#include "core/metrics/aggregates.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::metrics {

MetricRegistry MetricRegistry::with_builtins() {
  using builtins::BuiltinId;
  // Names come from the builtin table, so lookups by the front end's spelling find these entries.
  auto name = [](BuiltinId id) { return std::string(builtins::name_of(id)); };
  MetricRegistry r;
  r.register_function(name(BuiltinId::CountNodes), std::make_shared<const CountNodes>());
  r.register_function(name(BuiltinId::SumNodes), std::make_shared<const SumNodes>());
  r.register_function(name(BuiltinId::FoldNodes), std::make_shared<const FoldNodes>());
  r.register_function(name(BuiltinId::AvgDegree), std::make_shared<const AvgDegree>());
  return r;
}

void MetricRegistry::register_function(std::string name, std::shared_ptr<const MetricFn> function) {
  // A second registration of the same name replaces the first.
  functions_.insert_or_assign(std::move(name), std::move(function));
}

const MetricFn* MetricRegistry::find(std::string_view name) const {
  auto it = functions_.find(name);
  // The pointer is owned by the registry and stays valid only while the registry keeps the entry.
  return it == functions_.end() ? nullptr : it->second.get();
}

}  // namespace nivorel::engine::metrics
