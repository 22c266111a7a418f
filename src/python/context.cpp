/*
 * Wraps a finished run's result for Python and turns it back into a prior. `new_context` consumes
 * a FlowResult: each exported graph is wrapped once as a BeliefGraph object, metrics are stored
 * with metric exports laid over them, and diagnostics are kept in run order. The getters build a
 * fresh dict or list on every access from those stored values. `get_graph` and `get_metric` look
 * up one name through the shared `lookup` template. `prior_from_context` reads the stored graphs
 * and metrics back into a FlowResult for a later run.
 */
#include "python/context.hpp"

#include <array>
#include <utility>

#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/graph_views.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

using engine::flow_exec::FlowResult;
using engine::flow_exec::InferenceDiagnosticEvent;

// Declared ahead for the functions below; it is defined after `context_class`.
const ContextValue& context(PyObject* self) noexcept;

// The dict's values are the Context's own BeliefGraph objects, with `PyDict_SetItem` adding a
// reference, so repeated reads share the graphs rather than copying them.
PyObject* get_graphs(PyObject* self, void*) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [alias, graph] : context(self).graphs) {
    PyRef key = PyRef::steal(py_str(alias));
    if (!key || PyDict_SetItem(dict.get(), key.get(), graph.get()) < 0) return nullptr;
  }
  return dict.release();
}

// The key and number PyRefs drop their references each iteration; the dict holds its own.
PyObject* get_metrics(PyObject* self, void*) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : context(self).metrics) {
    PyRef key = PyRef::steal(py_str(name));
    PyRef number = PyRef::steal(PyFloat_FromDouble(value));
    if (!key || !number || PyDict_SetItem(dict.get(), key.get(), number.get()) < 0) {
      return nullptr;
    }
  }
  return dict.release();
}

// One record as a dict; "converged" comes seventh, before the figures.
PyObject* diagnostic_dict(const InferenceDiagnosticEvent& event) {
  // All ten values are built before any insertion. A null among them stops the loop at that key,
  // and the array's PyRefs release every value on return, since the dict keeps its own references.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  const std::array<std::pair<const char*, PyRef>, 10> items{{
      {"flow", PyRef::steal(py_str(event.flow))},
      {"graph", PyRef::steal(py_str(event.graph))},
      {"transform", PyRef::steal(py_str(event.transform))},
      {"algorithm", PyRef::steal(py_str(event.algorithm))},
      {"iterations_run", PyRef::steal(PyLong_FromUnsignedLongLong(event.iterations_run))},
      {"max_iterations", PyRef::steal(PyLong_FromUnsignedLongLong(event.max_iterations))},
      {"converged", PyRef::steal(py_bool(event.converged))},
      {"final_max_message_delta", PyRef::steal(PyFloat_FromDouble(event.final_max_message_delta))},
      {"variable_count", PyRef::steal(PyLong_FromUnsignedLongLong(event.variable_count))},
      {"connected_variable_count",
       PyRef::steal(PyLong_FromUnsignedLongLong(event.connected_variable_count))},
  }};
  for (const auto& [key, value] : items) {
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
  }
  return dict.release();
}

// The list follows the stored order, one dict per recorded event.
PyObject* get_inference_diagnostics(PyObject* self, void*) {
  const auto& diagnostics = context(self).diagnostics;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(diagnostics.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    PyObject* item = diagnostic_dict(diagnostics[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

constexpr Params<1> get_graph_params{"Context.get_graph", {"name"}, 1};
constexpr Params<1> get_metric_params{"Context.get_metric", {"name"}, 1};

// `name` looked up in one of the Context's maps: None when absent,
// else `convert(value)`.
template <class Map, class Convert>
PyObject* lookup(const Params<1>& params, const Map& map, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Convert convert) {
  // The maps use the transparent `std::less<>`, so `find` takes the string_view directly without
  // building a std::string.
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(params, args, nargs, kwnames, bound)) return nullptr;
    const auto name = arg_str(params, 0, bound[0]);
    if (!name) return nullptr;
    const auto found = map.find(*name);
    if (found == map.end()) Py_RETURN_NONE;
    return convert(found->second);
  });
}

// Returns a new reference to the stored object, so two calls with one name give the same
// BeliefGraph.
PyObject* get_graph(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lookup(get_graph_params, context(self).graphs, args, nargs, kwnames,
                [](const PyRef& graph) { return Py_NewRef(graph.get()); });
}

// Makes a new float from the stored double on each call.
PyObject* get_metric(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return lookup(get_metric_params, context(self).metrics, args, nargs, kwnames,
                [](double value) { return PyFloat_FromDouble(value); });
}

PyObject* context_repr(PyObject* self) {
  const ContextValue& value = context(self);
  // Only counts appear: graphs, metrics and diagnostics.
  return PyUnicode_FromFormat(msg::context_repr, value.graphs.size(), value.metrics.size(),
                              value.diagnostics.size());
}

PyMethodDef methods[] = {
    {"get_graph", fastcall_method(get_graph), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::get_graph_doc)},
    {"get_metric", fastcall_method(get_metric), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::get_metric_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"graphs", get_graphs, nullptr, nullptr, nullptr},
    {"metrics", get_metrics, nullptr, nullptr, nullptr},
    {"inference_diagnostics", get_inference_diagnostics, nullptr,
     msg::c_text(msg::inference_diagnostics_doc), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `no_constructor` keeps instances to those made by `new_context`.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::context_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<ContextValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(context_repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

HeapClass<ContextValue> context_class{"builtins.Context", slots};

const ContextValue& context(PyObject* self) noexcept { return context_class.value(self); }

}  // namespace

PyTypeObject* context_type() noexcept { return context_class.type(); }

PyObject* new_context(FlowResult result) {
  ContextValue value;
  value.diagnostics = std::move(result.inference_diagnostics);
  // The exports are moved out before the flow's other graphs and snapshots are cleared.
  auto exports = std::move(result.exports);
  // Dropping the flow's other graphs first leaves the exported graphs as
  // the only owners of their bases where nothing else shares them, so
  // compaction below folds the log in place instead of copying a base.
  result.graphs.clear();
  result.snapshots.clear();
  for (auto& [alias, graph] : exports) {
    // Only a graph not yet compacted is made to own its base; a compacted one is wrapped as it is.
    if (!graph.compacted()) graph.ensure_owned();
    PyRef object = PyRef::steal(new_belief_graph(std::move(graph)));
    // On failure the Python error is set, and graphs already wrapped into `value` are released
    // with it.
    if (!object) return nullptr;
    value.graphs.insert_or_assign(alias, std::move(object));
  }
  // Metric exports are applied second, so they win. For example, metrics {a: 1} and metric_exports
  // {a: 2} store a = 2.
  for (auto& [name, metric] : result.metrics) value.metrics.insert_or_assign(name, metric);
  for (auto& [alias, metric] : result.metric_exports) value.metrics.insert_or_assign(alias, metric);
  return context_class.new_instance(std::move(value));
}

// Diagnostics are not carried over; only graphs and metrics reach the prior.
FlowResult prior_from_context(PyObject* object) {
  const ContextValue& value = context(object);
  FlowResult prior;
  for (const auto& [name, metric] : value.metrics) prior.metric_exports.emplace(name, metric);
  for (const auto& [name, graph] : value.graphs) {
    // The names come from a map, so they are unique and each `emplace` inserts.
    prior.exports.emplace(name, belief_graph_value(graph.get()));
  }
  return prior;
}

PyObject* make_context_type(PyObject*) { return context_class.make(); }

}  // namespace nivorel::python
