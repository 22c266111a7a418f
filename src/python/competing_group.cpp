// The `CompetingGroup` class: a group of competing edges as it was when the
// view was made, plus the graph for `winner`.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/graph_views.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

// Declared ahead so the getters and methods below can reach the boxed value; it is defined once
// `competing_group_class` exists, since it reads through that object.
CompetingGroupValue& group(PyObject* self) noexcept;

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> read_node_id(std::string_view text) {
  // Drops at most one leading "+". So "+42" reads as 42, while "++1", "+" and "" give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A leading "-" is refused outright: "-1" gives nullopt instead of a wrapped value.
  if (text.empty() || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Fails on anything left after the digits or on a value past 32 bits. "12a" stops before "a",
  // and "4294967296" is out of range, so both give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// If an item cannot be made, the PyRef drops the partly filled list; slots not yet set are still
// null, which a list's deallocation skips. `PyList_SET_ITEM` takes over each item's reference.
PyObject* float_list(const std::vector<double>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Each access builds a new object from the stored value; nothing is cached on the view.
PyObject* get_source_node(PyObject* self, void*) { return py_str(group(self).source_node); }
PyObject* get_edge_type(PyObject* self, void*) { return py_str(group(self).edge_type); }
PyObject* get_entropy(PyObject* self, void*) { return PyFloat_FromDouble(group(self).entropy); }

// The same fill pattern as `float_list`, with one str per category in stored order.
PyObject* get_categories(PyObject* self, void*) {
  const auto& categories = group(self).categories;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(categories.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    PyObject* item = py_str(categories[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* get_probabilities(PyObject* self, void*) {
  return float_list(group(self).probabilities);
}

// Gives the same list as the `probabilities` property, as a method taking no arguments.
PyObject* prob_vector(PyObject* self, PyObject*) { return float_list(group(self).probabilities); }

// `epsilon` may be left out, and `arg_optional_float` then supplies 0.01.
constexpr Params<1> winner_params{"CompetingGroup.winner", {"epsilon"}, 0};

// When the stored source node is not a plain unsigned decimal, the result is None rather than an
// error. Otherwise it asks the graph for the winning edge of that node and edge type, and returns
// None when there is none.
PyObject* winner(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(winner_params, args, nargs, kwnames, bound)) return nullptr;
    const auto epsilon = arg_optional_float(winner_params, 0, bound[0], 0.01);
    if (!epsilon) return nullptr;
    const CompetingGroupValue& view = group(self);
    const auto source = read_node_id(view.source_node);
    if (!source) Py_RETURN_NONE;
    const auto best =
        view.graph.winner(engine::graph::NodeId(*source), view.edge_type, *epsilon);
    if (!best) Py_RETURN_NONE;
    return py_id(best->value);
  });
}

// The category count is passed as a size, next to the two stored strings as C strings.
PyObject* competing_group_repr(PyObject* self) {
  const CompetingGroupValue& view = group(self);
  return PyUnicode_FromFormat(msg::competing_group_repr, view.source_node.c_str(),
                              view.edge_type.c_str(), view.categories.size());
}

PyMethodDef methods[] = {
    {"winner", fastcall_method(winner), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::winner_doc)},
    {"prob_vector", prob_vector, METH_NOARGS, msg::c_text(msg::prob_vector_doc)},
    {nullptr, nullptr, 0, nullptr},
};

// Every property has a null setter, so all are read-only.
PyGetSetDef getset[] = {
    {"source_node", get_source_node, nullptr, nullptr, nullptr},
    {"edge_type", get_edge_type, nullptr, nullptr, nullptr},
    {"categories", get_categories, nullptr, nullptr, nullptr},
    {"probabilities", get_probabilities, nullptr, nullptr, nullptr},
    {"entropy", get_entropy, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `no_constructor` as tp_new leaves `new_competing_group` as the way to make an instance.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::competing_group_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<CompetingGroupValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(competing_group_repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

HeapClass<CompetingGroupValue> competing_group_class{"builtins.CompetingGroup", slots};

CompetingGroupValue& group(PyObject* self) noexcept { return competing_group_class.value(self); }

}  // namespace

// The value is moved into the new instance's box.
PyObject* new_competing_group(CompetingGroupValue value) noexcept {
  return competing_group_class.new_instance(std::move(value));
}

PyObject* make_competing_group_type(PyObject*) { return competing_group_class.make(); }

}  // namespace nivorel::python
