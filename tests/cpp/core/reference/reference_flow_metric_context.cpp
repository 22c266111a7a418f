// The reference context of flow-level metric expressions: metric variables
// and registry functions, with the flow level's own wording of its
// refusals.
#include <string>
#include <utility>

#include "reference_contexts.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

namespace {

using errors::ExecError;
using errors::ExecResult;

class FlowMetricContext {
 public:
  FlowMetricContext(const MetricRegistry& registry, const MetricVariables& variables)
      : registry_(registry), variables_(variables) {}

  std::optional<double> resolve_var(std::string_view name) const {
    auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }

  // A call of a registry function: its value is returned as it is, finite
  // or not. The function reads its arguments as written and evaluates the
  // ones it needs itself.
  [[gnu::noinline]] ExecResult<double> eval_function(std::string_view name,
                                                     expr_eval::PositionalArgs /*positional*/,
                                                     const std::vector<ast::CallArg>& args,
                                                     const graph::BeliefGraph& graph) const {
    const MetricFn* fn = registry_.find(name);
    if (fn == nullptr) return errors::fail(errors::Validation, msg::kUnknownMetricFunction, name);
    const MetricArgs call_args = MetricArgs::from_call_args(args);
    return fn->eval(graph, call_args, variables_);
  }

  ExecError field_access(const ast::ExprAst::Field& /*field*/) const {
    return errors::error(errors::Validation, msg::kBareFieldAccess);
  }
  ExecError unbound(std::string_view name) const {
    return errors::error(errors::Validation, msg::kUnknownMetricVariable, name);
  }
  [[gnu::noinline]] ExecResult<double> exists(const ast::ExprAst::Exists& /*exists*/,
                                              const graph::BeliefGraph& /*graph*/) const {
    return errors::fail(errors::Validation, msg::kExistsNotSupported);
  }
  ExecError refused(const expr::BinaryOutcome& outcome, ast::BinaryOp /*op*/, double /*left*/,
                    double /*right*/) const {
    return ExecError::validation(expr::metric_refusal_message(outcome));
  }

 private:
  const MetricRegistry& registry_;
  const MetricVariables& variables_;
};

}  // namespace

ExecResult<double> reference_metric_expr(const ast::ExprAst& e, const graph::BeliefGraph& graph,
                                    const MetricRegistry& registry, const MetricVariables& variables) {
  FlowMetricContext ctx(registry, variables);
  return expr_eval::eval_expr_core(e, graph, ctx);
}

}  // namespace nivorel::engine::metrics
