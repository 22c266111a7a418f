/*
 * Splits a call's arguments into named and positional expression pointers, then looks them up by
 * name, by index, or by name with an index fallback.
 */
#include "core/engine/metrics/metric_registry.hpp"

namespace nivorel::engine::metrics {

MetricArgs MetricArgs::from_call_args(const std::vector<ast::CallArg>& args) {
  MetricArgs out;
  for (const ast::CallArg& arg : args) {
    if (const std::string* name = arg.name()) {
      // A repeated name keeps the last expression given for it.
      out.named.insert_or_assign(std::string_view(*name), &arg.expr());
    } else {
      // Positions count the unnamed arguments only.
      out.positional.push_back(&arg.expr());
    }
  }
  return out;
}

const ast::ExprAst* MetricArgs::find_named(std::string_view name) const {
  auto it = named.find(name);
  return it == named.end() ? nullptr : it->second;
}

const ast::ExprAst* MetricArgs::positional_at(std::size_t index) const {
  return index < positional.size() ? positional[index] : nullptr;
}

// A named argument wins over the positional one.
const ast::ExprAst* MetricArgs::named_or_positional(std::string_view name, std::size_t index) const {
  if (const ast::ExprAst* e = find_named(name)) return e;
  return positional_at(index);
}

}  // namespace nivorel::engine::metrics
