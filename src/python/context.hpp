// The `Context` class: what a run returns, and what a later run takes as its
// prior.
#pragma once

#include <Python.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/engine/flow_exec/flow_result.hpp"
#include "python/py_ref.hpp"

namespace nivorel::python {

// Fixed when made. Maps are ordered by name (byte-wise), so the dicts Python
// reads list their keys in one order on every run.
struct ContextValue {
  std::vector<engine::flow_exec::InferenceDiagnosticEvent> diagnostics;  // run order
  std::map<std::string, PyRef, std::less<>> graphs;  // alias -> BeliefGraph object
  std::map<std::string, double, std::less<>> metrics;  // computed, export aliases laid over
};

// The registered class (nullptr before the module is initialised).
PyTypeObject* context_type() noexcept;

// A new `Context` from a run's result (consumed): its exported graphs
// compacted and wrapped once, its metrics with the metric exports laid over
// them, its diagnostics. nullptr with the Python error set on failure.
PyObject* new_context(engine::flow_exec::FlowResult result);

// The prior a later run reads: the Context's graphs as exports (copies that
// share the bases) and its metrics as metric exports; nothing else.
engine::flow_exec::FlowResult prior_from_context(PyObject* context);

}  // namespace nivorel::python
