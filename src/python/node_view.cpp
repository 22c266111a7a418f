// The `NodeView` class: one node of a result graph, looked up by id on every
// query.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/graph_views.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

using engine::graph::GaussianPosterior;

NodeViewValue& node(PyObject* self) noexcept;

// The node's belief for the `attr` argument: nullopt with TypeError set for
// a wrong argument, RuntimeError "missing attr" set (when `required`) for a
// missing node or belief.
struct AttrLookup {
  bool ok = false;
  std::optional<GaussianPosterior> belief;
};

AttrLookup lookup(PyObject* self, const Params<1>& params, PyObject* const* args,
                  Py_ssize_t nargs, PyObject* kwnames, bool required) {
  std::array<PyObject*, 1> bound{};
  if (!bind_fastcall(params, args, nargs, kwnames, bound)) return {};
  const auto attr = arg_str(params, 0, bound[0]);
  if (!attr) return {};
  const NodeViewValue& view = node(self);
  auto belief = view.graph.get_node_attr_with_deltas(view.id, *attr);
  if (!belief && required) {
    const std::string text = util::format(msg::missing_attr, *attr);
    PyRef message = PyRef::steal(py_str(text));
    if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
    return {};
  }
  return {true, belief};
}

constexpr Params<1> e_params{"NodeView.E", {"attr"}, 1};
constexpr Params<1> var_params{"NodeView.Var", {"attr"}, 1};
constexpr Params<1> has_attr_params{"NodeView.has_attr", {"attr"}, 1};

PyObject* expectation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const AttrLookup found = lookup(self, e_params, args, nargs, kwnames, true);
    if (!found.ok) return nullptr;
    return PyFloat_FromDouble(found.belief->mean);
  });
}

PyObject* variance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const AttrLookup found = lookup(self, var_params, args, nargs, kwnames, true);
    if (!found.ok) return nullptr;
    // A NaN precision counts as the floor, so the result lies in [0, 1e6].
    const double precision = found.belief->precision;
    const double floored = std::isnan(precision) ? 1e-6 : std::fmax(precision, 1e-6);
    return PyFloat_FromDouble(1.0 / floored);
  });
}

PyObject* has_attr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const AttrLookup found = lookup(self, has_attr_params, args, nargs, kwnames, false);
    if (!found.ok) return nullptr;
    return py_bool(found.belief.has_value());
  });
}

PyObject* get_id(PyObject* self, void*) { return py_id(node(self).id.value); }
PyObject* get_label(PyObject* self, void*) { return py_str(node(self).label); }
PyObject* get_name(PyObject* self, void*) {
  const NodeViewValue& view = node(self);
  return py_optional_str(view.graph.node_name(view.id));
}

PyObject* node_view_repr(PyObject* self) {
  const NodeViewValue& view = node(self);
  return PyUnicode_FromFormat(msg::node_view_repr, static_cast<unsigned>(view.id.value),
                              view.label.c_str());
}

PyMethodDef methods[] = {
    {"E", fastcall_method(expectation), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::expectation_doc)},
    {"Var", fastcall_method(variance), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::variance_doc)},
    {"has_attr", fastcall_method(has_attr), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::has_attr_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"id", get_id, nullptr, nullptr, nullptr},
    {"label", get_label, nullptr, nullptr, nullptr},
    {"name", get_name, nullptr, msg::c_text(msg::node_name_doc), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::node_view_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<NodeViewValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(node_view_repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

HeapClass<NodeViewValue> node_view_class{"builtins.NodeView", slots};

NodeViewValue& node(PyObject* self) noexcept { return node_view_class.value(self); }

}  // namespace

PyObject* new_node_view(NodeViewValue value) noexcept {
  return node_view_class.new_instance(std::move(value));
}

PyObject* make_node_view_type(PyObject*) { return node_view_class.make(); }

}  // namespace nivorel::python
