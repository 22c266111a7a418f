#include "core/engine/flow_exec/flow_runner.hpp"

#include "core/engine/compiled_program.hpp"
#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/flow_metrics.hpp"
#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/flow_exec/graph_plan.hpp"
#include "core/engine/flow_exec/transforms.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::flow_exec {
namespace {

struct RunState {
  const CompiledProgram& program;
  const flow::FlowIR& flow;
  const FlowResult* prior;
  const FromEvidence& from_evidence;
  FlowExprEvaluator& evaluator;
  std::span<const rule_exec::NamedValue> globals;
  FlowResult& result;
};

errors::ExecResult<graph::BeliefGraph> run_pipeline(const flow::GraphDefIR& def,
                                                    const flow::GraphExprIR::Pipeline& pipeline,
                                                    RunState& run) {
  auto start = run.result.graphs.find(pipeline.start);
  if (start == run.result.graphs.end())
    return util::fail(errors::ExecError::internal(
        util::format(driver_msg::kUnknownStartGraph, pipeline.start)));
  graph::BeliefGraph current = start->second;
  ApplyContext context{run.program, run.globals, run.flow.name, def.name, run.result, 0};
  for (std::size_t i = 0; i < pipeline.transforms.size(); ++i) {
    context.position = i;
    NIVOREL_TRY(run_limits::poll());
    NIVOREL_ASSIGN_OR_RETURN(current,
                             apply_transform(pipeline.transforms[i], current, context, run.evaluator));
  }
  return current;
}

errors::ExecResult<graph::BeliefGraph> build_graph(const flow::GraphDefIR& def, RunState& run) {
  using G = flow::GraphExprIR;
  switch (def.expr.kind()) {
    case G::Kind::FromEvidence:
      return run.from_evidence(std::get<G::FromEvidence>(def.expr.variant).evidence);
    case G::Kind::FromGraph:
      return lookup_graph_from_prior(std::get<G::FromGraph>(def.expr.variant).alias, run.prior);
    case G::Kind::SelectModel: {
      const auto& sel = std::get<G::SelectModel>(def.expr.variant);
      return select_model_graph(sel.candidates, sel.criterion, run.result.graphs);
    }
    case G::Kind::Pipeline:
      break;
  }
  return run_pipeline(def, std::get<G::Pipeline>(def.expr.variant), run);
}

}  // namespace

errors::ExecResult<FlowResult> run_flow_steps(const CompiledProgram& program,
                                              std::string_view flow_name, const FlowResult* prior,
                                              const FromEvidence& from_evidence,
                                              FlowExprEvaluator& evaluator) {
  const flow::FlowIR* flow = program.flow_ir(flow_name);
  if (flow == nullptr)
    return util::fail(
        errors::ExecError::internal(util::format(driver_msg::kUnknownFlow, flow_name)));
  NIVOREL_ASSIGN_OR_RETURN(auto order, build_graph_execution_plan(*flow));

  FlowResult result = initialize_flow_result(prior);
  const ImportBindings imports = import_metric_bindings(flow->metric_imports, prior);
  // The rules' view of the imports: one entry per name, borrowing the keys.
  std::vector<rule_exec::NamedValue> globals;
  globals.reserve(imports.size());
  for (const auto& [name, value] : imports) globals.push_back({name, value});
  RunState run{program, *flow, prior, from_evidence, evaluator, globals, result};
  for (std::size_t pos : order) {
    NIVOREL_TRY(run_limits::poll());
    const flow::GraphDefIR& def = flow->graphs[pos];
    NIVOREL_ASSIGN_OR_RETURN(auto built, build_graph(def, run));
    result.graphs.insert_or_assign(def.name, std::move(built));
  }

  NIVOREL_TRY(evaluate_metrics(*flow, prior, result, evaluator));
  NIVOREL_TRY(handle_exports(flow->exports, result));
  return result;
}

}  // namespace nivorel::engine::flow_exec
