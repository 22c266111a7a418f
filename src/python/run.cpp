// `run_flow`, `run_flow_with_context` and `run_flow_with_evidence`: run a
// flow of a compiled program with the interpreter lock released around the
// engine call (which Ctrl-C can stop, interruptible.hpp), and turn the
// result into a Context.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/flow_exec/run_flow.hpp"
#include "core/engine/run_limits/building.hpp"
#include "python/args.hpp"
#include "python/borrow.hpp"
#include "python/boundary.hpp"
#include "python/context.hpp"
#include "python/error_mapping.hpp"
#include "python/evidence.hpp"
#include "python/interruptible.hpp"
#include "python/messages.hpp"
#include "python/program.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

using engine::flow_exec::FlowResult;

constexpr Params<2> run_flow_params{"run_flow", {"program", "flow_name"}, 2};
constexpr Params<3> with_context_params{"run_flow_with_context",
                                        {"program", "flow_name", "ctx"}, 3};
constexpr Params<4> with_evidence_params{"run_flow_with_evidence",
                                         {"program", "flow_name", "evidence", "ctx"}, 3};

// The Context of a finished run, or the raised engine error; nothing when
// a signal handler stopped the run (its exception is set).
PyObject* finish(std::optional<engine::errors::ExecResult<FlowResult>> ran) {
  if (!ran) return nullptr;
  engine::errors::ExecResult<FlowResult>& outcome = *ran;
  if (!outcome) return raise_exec_error(std::move(outcome.error()));
  return new_context(std::move(*outcome));
}

// Builds each evidence graph of a run with the runtime observations added
// after the program's own, for blocks on the runtime evidence's model;
// blocks on other models are built as the program declares them. Reads the
// recorded observations in place, copying neither list: the caller holds a
// shared borrow of the Evidence for the whole run, so no recording changes
// them meanwhile (a signal handler or another thread that runs a flow on
// the same object shares it too, and numbering what was logged is safe
// among such readers, runtime_observations.hpp), and the builder never
// touches a Python object.
class MergingBuilder {
 public:
  MergingBuilder(std::string_view model,
                 const engine::evidence::RuntimeObservations& observations,
                 const ProgramHandle& program)
      : model_(model), observations_(observations), program_(program) {}

  engine::errors::ExecResult<engine::graph::BeliefGraph> operator()(
      const ast::EvidenceDef& definition) const {
    const ast::ProgramAst& tree = program_->tree();
    if (definition.on_model != model_) {
      return engine::evidence::build_graph_from_evidence(definition, tree);
    }
    NIVOREL_ASSIGN_OR_RETURN(
        const engine::evidence::EvidenceContext context,
        engine::evidence::resolve_evidence_context(
            util::format(msg::merged_runtime_name, definition.name), definition.on_model,
            tree.belief_models, tree.schemas));
    return engine::evidence::build_graph_from_evidence_with_context(
        definition.observations, observations_, *context.model, *context.schema);
  }

 private:
  std::string_view model_;
  const engine::evidence::RuntimeObservations& observations_;
  const ProgramHandle& program_;
};

// What every run entry point starts with, in this order: its arguments
// bound, the program checked, the flow name read; then, while `body` runs,
// a memory error names the flow. `body` takes the program, the flow name
// and the bound arguments (the program and the name's text belong to the
// caller's arguments, alive for the whole call).
template <std::size_t N, class Body>
PyObject* run_entry(const Params<N>& params, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Body&& body) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, N> bound{};
    if (!bind_fastcall(params, args, nargs, kwnames, bound)) return nullptr;
    if (arg_instance(params, 0, bound[0], program_type()) == nullptr) return nullptr;
    const auto flow_name = arg_str(params, 1, bound[1]);
    if (!flow_name) return nullptr;
    const engine::run_limits::Building building(msg::running_flow, *flow_name);
    return body(program_handle(bound[0]), *flow_name, bound);
  });
}

PyObject* run_flow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry(run_flow_params, args, nargs, kwnames,
                   [](const ProgramHandle& program, std::string_view flow_name,
                      const std::array<PyObject*, 2>&) {
    return finish(without_gil_interruptible(
        [&] { return engine::flow_exec::run_flow(*program, flow_name); }));
  });
}

PyObject* run_flow_with_context(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  const auto& params = with_context_params;
  return run_entry(params, args, nargs, kwnames,
                   [&](const ProgramHandle& program, std::string_view flow_name,
                       const std::array<PyObject*, 3>& bound) -> PyObject* {
    if (arg_instance(params, 2, bound[2], context_type()) == nullptr) return nullptr;
    const FlowResult prior = prior_from_context(bound[2]);
    return finish(without_gil_interruptible(
        [&] { return engine::flow_exec::run_flow(*program, flow_name, &prior); }));
  });
}

PyObject* run_flow_with_evidence(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  const auto& params = with_evidence_params;
  return run_entry(params, args, nargs, kwnames,
                   [&](const ProgramHandle& program, std::string_view flow_name,
                       const std::array<PyObject*, 4>& bound) -> PyObject* {
    if (arg_instance(params, 2, bound[2], evidence_type()) == nullptr) return nullptr;
    PyObject* ctx = bound[3] == Py_None ? nullptr : bound[3];
    if (ctx != nullptr && arg_instance(params, 3, ctx, context_type()) == nullptr) return nullptr;
    // The evidence stays lent to this call until it returns: recording
    // into it from another thread meanwhile fails with "Already borrowed".
    EvidenceValue& evidence = evidence_value(bound[2]);
    SharedBorrow borrow(evidence.borrow);
    if (!borrow) return nullptr;
    std::optional<FlowResult> prior;
    if (ctx != nullptr) prior = prior_from_context(ctx);
    const MergingBuilder merging(evidence.model, evidence.observations, program);
    const engine::flow_exec::EvidenceGraphBuilder builder = std::cref(merging);
    return finish(without_gil_interruptible([&] {
      return engine::flow_exec::run_flow_with_builder(*program, flow_name, builder,
                                                      prior ? &*prior : nullptr);
    }));
  });
}

PyMethodDef run_flow_def = {"run_flow", fastcall_method(run_flow), METH_FASTCALL | METH_KEYWORDS,
                            msg::c_text(msg::run_flow_doc)};
PyMethodDef run_flow_with_context_def = {
    "run_flow_with_context", fastcall_method(run_flow_with_context),
    METH_FASTCALL | METH_KEYWORDS, msg::c_text(msg::run_flow_with_context_doc)};
PyMethodDef run_flow_with_evidence_def = {
    "run_flow_with_evidence", fastcall_method(run_flow_with_evidence),
    METH_FASTCALL | METH_KEYWORDS, msg::c_text(msg::run_flow_with_evidence_doc)};

}  // namespace

PyObject* make_run_flow_function(PyObject* module) {
  return new_module_function(&run_flow_def, module);
}
PyObject* make_run_flow_with_context_function(PyObject* module) {
  return new_module_function(&run_flow_with_context_def, module);
}
PyObject* make_run_flow_with_evidence_function(PyObject* module) {
  return new_module_function(&run_flow_with_evidence_def, module);
}

}  // namespace nivorel::python
