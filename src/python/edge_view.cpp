// The `EdgeView` class: one edge of a result graph, looked up by id on every
// query.
#include <cmath>

#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/graph_views.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

// Declared ahead for the functions below; it is defined after `edge_view_class`.
EdgeViewValue& edge(PyObject* self) noexcept;

// Endpoint ids become Python ints through `py_id`.
PyObject* get_src(PyObject* self, void*) { return py_id(edge(self).src.value); }
PyObject* get_dst(PyObject* self, void*) { return py_id(edge(self).dst.value); }
PyObject* get_type(PyObject* self, void*) { return py_str(edge(self).edge_type); }

PyObject* get_src_name(PyObject* self, void*) {
  const EdgeViewValue& view = edge(self);
  // A node without a name gives None.
  return py_optional_str(view.graph.node_name(view.src));
}

PyObject* get_dst_name(PyObject* self, void*) {
  const EdgeViewValue& view = edge(self);
  return py_optional_str(view.graph.node_name(view.dst));
}

// Wrapped in `guarded` because computing the mean may throw. An engine error from `prob_mean` is
// raised as its mapped Python exception.
PyObject* get_prob(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const EdgeViewValue& view = edge(self);
    auto prob = view.graph.prob_mean(view.id);
    if (!prob) return raise_exec_error(std::move(prob.error()));
    return PyFloat_FromDouble(*prob);
  });
}

PyObject* get_forced_state(PyObject* self, void*) {
  const EdgeViewValue& view = edge(self);
  // None when the edge has no posterior, has a competing posterior, or is not pinned.
  const char* state = forced_state_text(view.graph, view.id);
  if (state == nullptr) Py_RETURN_NONE;
  return PyUnicode_FromString(state);
}

// Whether the edge exists with a posterior of the asked kind.
PyObject* posterior_kind_is(PyObject* self, bool competing) {
  const EdgeViewValue& view = edge(self);
  const auto posterior = view.graph.get_edge_posterior_with_deltas(view.id);
  return py_bool(posterior && posterior->is_competing() == competing);
}

PyObject* is_competing(PyObject* self, PyObject*) { return posterior_kind_is(self, true); }
PyObject* is_independent(PyObject* self, PyObject*) { return posterior_kind_is(self, false); }

PyObject* edge_view_repr(PyObject* self) {
  const EdgeViewValue& view = edge(self);
  return PyUnicode_FromFormat(msg::edge_view_repr, static_cast<unsigned>(view.id.value),
                              static_cast<unsigned>(view.src.value),
                              static_cast<unsigned>(view.dst.value), view.edge_type.c_str());
}

PyMethodDef methods[] = {
    {"is_competing", is_competing, METH_NOARGS, msg::c_text(msg::is_competing_doc)},
    {"is_independent", is_independent, METH_NOARGS,
     msg::c_text(msg::is_independent_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"src", get_src, nullptr, nullptr, nullptr},
    {"dst", get_dst, nullptr, nullptr, nullptr},
    {"src_name", get_src_name, nullptr, msg::c_text(msg::src_name_doc), nullptr},
    {"dst_name", get_dst_name, nullptr, msg::c_text(msg::dst_name_doc), nullptr},
    {"prob", get_prob, nullptr, nullptr, nullptr},
    {"forced_state", get_forced_state, nullptr, nullptr, nullptr},
    {"type", get_type, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::edge_view_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<EdgeViewValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(edge_view_repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

HeapClass<EdgeViewValue> edge_view_class{"builtins.EdgeView", slots};

EdgeViewValue& edge(PyObject* self) noexcept { return edge_view_class.value(self); }

}  // namespace

// A competing posterior has no independent form and yields nullptr. Example: alpha 1e6 and beta 1
// give a mean of about 0.999999, which is forced present. Alpha 0.5 and beta 2e6 give about
// 2.5e-7, which is forced absent. Alpha NaN with beta 1e6 floors alpha to 0.01 and is still forced
// absent.
const char* forced_state_text(const engine::graph::EdgePosterior& posterior) noexcept {
  const auto* beta = posterior.as_independent();
  if (beta == nullptr) return nullptr;
  // The 1e6 tests read the raw parameters (a NaN fails them); the mean
  // floors both at 0.01, a NaN counting as the floor.
  const auto floored = [](double x) { return std::isnan(x) ? 0.01 : std::fmax(x, 0.01); };
  const double a = floored(beta->alpha);
  const double b = floored(beta->beta);
  // Both terms are at least 0.01, so the sum is never zero.
  const double mean = a / (a + b);
  if (beta->beta >= 1e6 && mean <= 0.001) return msg::c_text(msg::forced_absent);
  if (beta->alpha >= 1e6 && mean >= 0.999) return msg::c_text(msg::forced_present);
  return nullptr;
}

const char* forced_state_text(const engine::graph::BeliefGraph& graph,
                              engine::graph::EdgeId id) noexcept {
  // A missing posterior gives nullptr, the same as an edge that is not pinned.
  const auto posterior = graph.get_edge_posterior_with_deltas(id);
  return posterior ? forced_state_text(*posterior) : nullptr;
}

// The value is moved into the new instance's box.
PyObject* new_edge_view(EdgeViewValue value) noexcept {
  return edge_view_class.new_instance(std::move(value));
}

PyObject* make_edge_view_type(PyObject*) { return edge_view_class.make(); }

}  // namespace nivorel::python
