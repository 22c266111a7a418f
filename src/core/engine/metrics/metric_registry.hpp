// The functions a flow-level metric expression may call, by name, and the
// arguments of one such call.
//
// A registry maps exact, case-sensitive names to shared, stateless
// implementations of MetricFn; `with_builtins` holds the four node
// aggregates (count_nodes, sum_nodes, fold_nodes, avg_degree).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/errors.hpp"
#include "frontend/ast/expr.hpp"

namespace nivorel::engine::graph {
class BeliefGraph;
}

namespace nivorel::engine::metrics {

// Hash for text-keyed maps that are also searched with string views.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Metric variables: the values of earlier metrics of the flow and of
// imported metrics, by name. Owned by the caller, only read here.
using MetricVariables = std::unordered_map<std::string, double, TextHash, std::equal_to<>>;

// The arguments of one call, borrowing the call's expressions: positional
// ones in call order, named ones by name (a later argument of a name
// replaces an earlier one).
struct MetricArgs {
  std::vector<const ast::ExprAst*> positional;
  std::unordered_map<std::string_view, const ast::ExprAst*> named;

  static MetricArgs from_call_args(const std::vector<ast::CallArg>& args);

  [[nodiscard]] const ast::ExprAst* find_named(std::string_view name) const;
  [[nodiscard]] const ast::ExprAst* positional_at(std::size_t index) const;
  // The named argument `name`, else the positional one at `index`, else null.
  [[nodiscard]] const ast::ExprAst* named_or_positional(std::string_view name, std::size_t index) const;
};

// A function callable from a metric expression. Implementations hold no
// state and may be shared between threads.
class MetricFn {
 public:
  virtual ~MetricFn() = default;
  [[nodiscard]] virtual errors::ExecResult<double> eval(const graph::BeliefGraph& graph,
                                                        const MetricArgs& args,
                                                                const MetricVariables& variables) const = 0;
};

class MetricRegistry {
 public:
  // The built-in table's aggregates (its rows whose parts are found by name
  // or position: count_nodes, sum_nodes, fold_nodes, avg_degree), each under
  // its row's name.
  static MetricRegistry with_builtins();

  // Replaces an entry already registered under `name`.
  void register_function(std::string name, std::shared_ptr<const MetricFn> function);

  // The function registered under exactly `name`, or null.
  [[nodiscard]] const MetricFn* find(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::shared_ptr<const MetricFn>, TextHash, std::equal_to<>> functions_;
};

// Flow-level evaluation of a metric expression against one graph: numbers,
// booleans, metric variables, operators and calls of registry functions.
[[nodiscard]] errors::ExecResult<double> eval_metric_expr(const ast::ExprAst& expr,
                                                          const graph::BeliefGraph& graph,
                                                                  const MetricRegistry& registry,
                                                                  const MetricVariables& variables);

}  // namespace nivorel::engine::metrics
