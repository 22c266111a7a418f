/*
 * Runs one flow: finds its plan, seeds the result from the prior, builds each graph in plan order,
 * then evaluates the metrics and handles the graph exports. A graph comes from evidence through
 * the caller's callback, from a prior's exports or snapshots, by selection among graphs already
 * built, or from a pipeline run on a built start graph. run_limits::poll is checked before each
 * graph and each pipeline step.
 */
#include "core/engine/flow_exec/flow_runner.hpp"

#include <utility>

#include "core/engine/flow_exec/apply_transform.hpp"
#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/flow_metrics.hpp"
#include "core/engine/flow_exec/flow_setup.hpp"
#include "core/engine/flow_exec/select_model.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/thread_spare.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// Every member except degrees refers into run_flow_steps' locals, so a RunState must not outlive
// that call.
struct RunState {
  const flow::FlowIR& flow;
  const FlowResult* prior;
  const FromEvidence& from_evidence;
  std::span<const rule_exec::NamedValue> globals;
  FlowResult& result;
  // Kept across the run's rule steps (apply_transform.hpp).
  graph::DegreeCounts degrees{};
};

errors::ExecResult<graph::BeliefGraph> run_pipeline(const GraphPlan& planned,
                                                    const flow::GraphExprIR::Pipeline& pipeline,
                                                    RunState& run) {
  const flow::GraphDefIR& def = *planned.def;
  auto start = run.result.graphs.find(pipeline.start);
  if (start == run.result.graphs.end())
    return errors::fail(errors::Internal, msg::kUnknownStartGraph, pipeline.start);
  // Shares the start's base, or, when nothing reads the start graph after
  // this, takes it.
  graph::BeliefGraph current = planned.take_start ? std::move(start->second) : start->second;
  // Erasing the entry means the name no longer lists a graph whose value was moved out.
  if (planned.take_start) run.result.graphs.erase(start);
  ApplyContext context{run.globals, run.flow.name, def.name, run.result, 0, &run.degrees};
  for (std::size_t i = 0; i < planned.steps.size(); ++i) {
    // The position is set before each step so that the records the step leaves carry its index.
    context.position = i;
    NIVOREL_TRY(run_limits::poll());
    NIVOREL_ASSIGN_OR_RETURN(current, apply_transform(planned.steps[i], std::move(current), context));
  }
  return current;
}

errors::ExecResult<graph::BeliefGraph> build_graph(const GraphPlan& planned, RunState& run) {
  using G = flow::GraphExprIR;
  const flow::GraphDefIR& def = *planned.def;
  switch (def.expr.kind()) {
    case G::Kind::FromEvidence:
      return run.from_evidence(std::get<G::FromEvidence>(def.expr.variant).evidence);
    case G::Kind::FromGraph:
      return lookup_graph_from_prior(std::get<G::FromGraph>(def.expr.variant).alias, run.prior);
    case G::Kind::SelectModel: {
      const auto& sel = std::get<G::SelectModel>(def.expr.variant);
      // Candidates are looked up in result.graphs, so they must already be built earlier in plan
      // order.
      return select_model_graph(sel.candidates, sel.criterion, run.result.graphs);
    }
    case G::Kind::Pipeline:
      break;
  }
  return run_pipeline(planned, std::get<G::Pipeline>(def.expr.variant), run);
}

}  // namespace

errors::ExecResult<FlowResult> run_flow_steps(const CompiledProgram& program,
                                              std::string_view flow_name, const FlowResult* prior,
                                              const FromEvidence& from_evidence) {
  // The buffers the rule passes keep on the thread for the next pass
  // (util/thread_spare.hpp) live as long as the run.
  struct ReleaseSpares {
    ~ReleaseSpares() { util::release_thread_spares(); }
  } release_spares;
  const FlowPlan* plan = program.flow_plan(flow_name);
  if (plan == nullptr)
    return errors::fail(errors::Internal, msg::kUnknownFlow, flow_name);
  // A plan that carries an order error fails with that stored error before any graph is built.
  if (plan->order_error) return util::fail(*plan->order_error);
  const flow::FlowIR* flow = plan->flow;

  FlowResult result = initialize_flow_result(prior);
  const ImportBindings imports = import_metric_bindings(flow->metric_imports, prior);
  // The rules' view of the imports: one entry per name, borrowing the keys.
  std::vector<rule_exec::NamedValue> globals;
  globals.reserve(imports.size());
  // The globals borrow their names from `imports`, which lives until this function returns.
  for (const auto& [name, value] : imports) globals.push_back({name, value});
  RunState run{*flow, prior, from_evidence, globals, result};
  for (std::size_t pos : plan->order) {
    NIVOREL_TRY(run_limits::poll());
    const GraphPlan& planned = plan->graphs[pos];
    NIVOREL_ASSIGN_OR_RETURN(auto built, build_graph(planned, run));
    // If a name is built again, the later graph replaces the earlier one.
    result.graphs.insert_or_assign(planned.def->name, std::move(built));
  }

  // Metrics run only after every graph is built, and graph exports run after the metrics, so a
  // failing metric step skips the exports.
  NIVOREL_TRY(evaluate_metrics(*plan, prior, result, program.metric_registry()));
  NIVOREL_TRY(handle_exports(flow->exports, result));
  return result;
}

}  // namespace nivorel::engine::flow_exec
