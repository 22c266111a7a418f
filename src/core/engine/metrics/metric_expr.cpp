// Flow-level evaluation of metric expressions: resolved once against the
// metric variables and the registry, then evaluated, with the flow level's
// own wording of its refusals.
#include <utility>
#include <vector>

#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

namespace {

using errors::ExecError;
using errors::ExecResult;
using expr_eval::ResolvedLeaf;
using Builder = expr_eval::ResolvedExpr::Builder;

// A call of a registry function with its arguments as written.
struct FlowCall {
  const MetricFn* fn;
  MetricArgs args;
};

// Metric variables are constants; a call is a registry function with its
// arguments gathered once; an unknown name or function, a bare field access
// and an exists subquery fail where they stand.
struct FlowResolver {
  const MetricRegistry& registry;
  const MetricVariables& variables;
  std::vector<FlowCall>& calls;

  ResolvedLeaf var(std::string_view name, Builder& b) const {
    auto it = variables.find(name);
    if (it == variables.end()) return b.fail(errors::error(errors::Validation, msg::kUnknownMetricVariable, name));
    return ResolvedLeaf::constant(it->second);
  }
  ResolvedLeaf field(const ast::ExprAst::Field&, Builder& b) const {
    return b.fail(errors::error(errors::Validation, msg::kBareFieldAccess));
  }
  ResolvedLeaf exists(const ast::ExprAst::Exists&, Builder& b) const {
    return b.fail(errors::error(errors::Validation, msg::kExistsNotSupported));
  }
  ResolvedLeaf call(const ast::ExprAst::Call& call, Builder& b) const {
    const MetricFn* fn = registry.find(call.name);
    if (fn == nullptr) return b.fail(errors::error(errors::Validation, msg::kUnknownMetricFunction, call.name));
    calls.push_back(FlowCall{fn, MetricArgs::from_call_args(call.args)});
    // The code is not a built-in's: the reader reads the call by index.
    return ResolvedLeaf{expr_eval::ResolvedOp::Call, 0, static_cast<std::uint32_t>(calls.size() - 1), 0, 0.0};
  }
};

// A call's value is returned as it is, finite or not; the function reads
// its arguments as written and evaluates the ones it needs itself.
struct FlowReader {
  const graph::BeliefGraph& graph;
  const MetricVariables& variables;
  const std::vector<FlowCall>& calls;

  double var(std::uint8_t, std::uint32_t) const { return 0.0; }  // never resolved
  [[gnu::noinline]] ExecResult<double> call(builtins::BuiltinId, std::uint32_t a, std::uint32_t,
                                            std::span<const double>) const {
    return calls[a].fn->eval(graph, calls[a].args, variables);
  }
  ExecResult<double> exists(std::uint32_t) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
  ExecError refused(const expr::BinaryOutcome& outcome, ast::BinaryOp, double, double) const {
    return ExecError::validation(expr::metric_refusal_message(outcome));
  }
};

}  // namespace

ExecResult<double> eval_metric_expr(const ast::ExprAst& e, const graph::BeliefGraph& graph,
                                    const MetricRegistry& registry, const MetricVariables& variables) {
  std::vector<FlowCall> calls;
  FlowResolver resolver{registry, variables, calls};
  const expr_eval::ResolvedExpr resolved(e, resolver);
  FlowReader reader{graph, variables, calls};
  return resolved.eval(reader);
}

}  // namespace nivorel::engine::metrics
