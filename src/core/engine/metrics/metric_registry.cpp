/*
 * Maps function names to shared metric implementations: with_builtins fills it from the built-in
 * table's Parts-arity rows, and find lends a pointer that lives as long as the registry's entry.
 */
#include "core/engine/metrics/metric_registry.hpp"

#include <utility>

#include "core/engine/metrics/aggregates.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::metrics {

namespace {

// The implementation of a built-in aggregate; null for any other built-in.
std::shared_ptr<const MetricFn> aggregate_of(builtins::BuiltinId id) {
  using builtins::BuiltinId;
  // Only these four ids have implementations; any other gives null.
  switch (id) {
    case BuiltinId::CountNodes: return std::make_shared<const CountNodes>();
    case BuiltinId::SumNodes: return std::make_shared<const SumNodes>();
    case BuiltinId::FoldNodes: return std::make_shared<const FoldNodes>();
    case BuiltinId::AvgDegree: return std::make_shared<const AvgDegree>();
    default: return nullptr;
  }
}

}  // namespace

MetricRegistry MetricRegistry::with_builtins() {
  MetricRegistry r;
  for (const builtins::Builtin& row : builtins::all_builtins()) {
    if (row.arity != builtins::Arity::Parts) continue;
    // A Parts row without an implementation is still registered, with a null function, so find
    // returns null for it just as for an unknown name.
    r.register_function(std::string(row.name), aggregate_of(row.id));
  }
  return r;
}

void MetricRegistry::register_function(std::string name, std::shared_ptr<const MetricFn> function) {
  // Registering a name again replaces its function.
  functions_.insert_or_assign(std::move(name), std::move(function));
}

const MetricFn* MetricRegistry::find(std::string_view name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second.get();
}

}  // namespace nivorel::engine::metrics
