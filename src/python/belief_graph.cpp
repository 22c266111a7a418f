// The `BeliefGraph` class: lists of views over a result graph, and the
// entries of the exports (export_pandas.cpp, export_networkx.cpp).
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/exports.hpp"
#include "python/graph_views.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

using engine::graph::BeliefGraph;

// Each list method takes one optional parameter, the filter, which may be given by position or by
// keyword.
constexpr Params<1> nodes_params{"BeliefGraph.nodes", {"label"}, 0};
constexpr Params<1> edges_params{"BeliefGraph.edges", {"edge_type"}, 0};
constexpr Params<1> groups_params{"BeliefGraph.competing_groups", {"edge_type"}, 0};

// The filter of a list method: a `str`, or None / omitted for every record.
template <std::size_t N>
std::optional<std::optional<std::string_view>> bind_filter(const Params<N>& params,
                                                           PyObject* const* args,
                                                           Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, N> bound{};
  // A binding failure has already raised, so nullopt is passed up. Otherwise the single slot is
  // converted as an optional str.
  if (!bind_fastcall(params, args, nargs, kwnames, bound)) return std::nullopt;
  return arg_optional_str(params, 0, bound[0]);
}

bool passes(std::optional<std::string_view> filter, std::string_view text) {
  // With no filter every record passes; otherwise the text must equal the filter exactly.
  return !filter || *filter == text;
}

// A new list from views made one by one; nullptr with the error set when
// making one fails.
class ViewList {
 public:
  // A failed PyList_New leaves list_ empty, which ok() reports before any append.
  ViewList() : list_(PyRef::steal(PyList_New(0))) {}
  bool ok() const { return static_cast<bool>(list_); }
  bool append(PyObject* view) {
    // The view is taken over first, so this reference is released whether or not appending
    // succeeds. A nullptr view, from a failed constructor, returns false with its error still set.
    PyRef owned = PyRef::steal(view);
    return owned && PyList_Append(list_.get(), owned.get()) == 0;
  }
  // Hands the list to the caller; called only after every append has succeeded.
  PyObject* release() { return list_.release(); }

 private:
  PyRef list_;
};

PyObject* nodes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto filter = bind_filter(nodes_params, args, nargs, kwnames);
    if (!filter) return nullptr;
    const BeliefGraph& graph = belief_graph_value(self);
    const auto& base = graph.base();
    ViewList list;
    if (!list.ok()) return nullptr;
    // Nodes are visited by position in the base graph's order. Each view gets the graph, a copied
    // label and the node id.
    for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
      const auto node = base.node_at(pos);
      if (!passes(*filter, node.label())) continue;
      // A failed view ends the call with nullptr and no list returned.
      if (!list.append(new_node_view({graph, std::string(node.label()), node.id()}))) {
        return nullptr;
      }
    }
    return list.release();
  });
}

PyObject* edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto filter = bind_filter(edges_params, args, nargs, kwnames);
    if (!filter) return nullptr;
    const BeliefGraph& graph = belief_graph_value(self);
    const auto& base = graph.base();
    ViewList list;
    if (!list.ok()) return nullptr;
    // Uses the same scheme as nodes() but filters on edge type. Each view records the edge id and
    // both endpoints.
    for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
      const auto edge = base.edge_at(pos);
      if (!passes(*filter, edge.edge_type())) continue;
      if (!list.append(new_edge_view(
              {graph, std::string(edge.edge_type()), edge.id, edge.src, edge.dst}))) {
        return nullptr;
      }
    }
    return list.release();
  });
}

CompetingGroupValue group_value(const BeliefGraph& graph,
                                const engine::graph::CompetingEdgeGroup& group) {
  // The source node and each category are node ids written as decimal text. Mean probabilities and
  // entropy are read from the group's posterior when the value is built.
  CompetingGroupValue value{graph, std::to_string(group.source_node.value), *group.edge_type,
                            {}, group.posterior.mean_probabilities(), group.posterior.entropy()};
  value.categories.reserve(group.categories().size());
  for (const auto destination : group.categories()) {
    value.categories.push_back(std::to_string(destination.value));
  }
  return value;
}

PyObject* competing_groups(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto filter = bind_filter(groups_params, args, nargs, kwnames);
    if (!filter) return nullptr;
    const BeliefGraph& graph = belief_graph_value(self);
    ViewList list;
    if (!list.ok()) return nullptr;
    // The group table's own order: insertion order, stable for one graph.
    for (const auto& group : graph.base().competing_groups()) {
      if (!passes(*filter, *group.edge_type)) continue;
      if (!list.append(new_competing_group(group_value(graph, group)))) return nullptr;
    }
    return list.release();
  });
}

PyObject* to_pandas(PyObject* self, PyObject*) {
  // With METH_NOARGS the second argument is always NULL and is ignored.
  return guarded([&] { return export_to_pandas(belief_graph_value(self)); });
}

constexpr Params<1> to_networkx_params{"BeliefGraph.to_networkx", {"threshold"}, 0};

PyObject* to_networkx(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(to_networkx_params, args, nargs, kwnames, bound)) return nullptr;
    // An omitted or None threshold means 0.0. A value with no float conversion fails with its
    // error already set.
    const auto threshold = arg_optional_float(to_networkx_params, 0, bound[0], 0.0);
    if (!threshold) return nullptr;
    return export_to_networkx(belief_graph_value(self), *threshold);
  });
}

PyObject* belief_graph_repr(PyObject*) {
  return PyUnicode_FromString(msg::c_text(msg::belief_graph_repr));
}

// The all-null entry ends the method table, as CPython requires.
PyMethodDef methods[] = {
    {"nodes", fastcall_method(nodes), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::nodes_doc)},
    {"edges", fastcall_method(edges), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::edges_doc)},
    {"competing_groups", fastcall_method(competing_groups), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::competing_groups_doc)},
    {"to_pandas", to_pandas, METH_NOARGS, msg::c_text(msg::to_pandas_doc)},
    {"to_networkx", fastcall_method(to_networkx), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::to_networkx_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::belief_graph_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<GraphValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(belief_graph_repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

HeapClass<GraphValue> belief_graph_class{"builtins.BeliefGraph", slots};

}  // namespace

PyTypeObject* belief_graph_type() noexcept { return belief_graph_class.type(); }

PyObject* new_belief_graph(BeliefGraph graph) noexcept {
  // The graph is moved into the boxed value stored in the new instance.
  return belief_graph_class.new_instance(GraphValue{std::move(graph)});
}

const BeliefGraph& belief_graph_value(PyObject* self) noexcept {
  return belief_graph_class.value(self).graph;
}

// Written straight into an ASCII string: exports make one per node, and the
// formatting machinery of PyUnicode_FromFormat costs more than the digits.
PyObject* py_id(std::uint32_t id) noexcept {
  // Ten characters hold any 32-bit unsigned value; the largest, 4294967295, has ten digits. So
  // to_chars cannot run out of room, and `ec` is not examined.
  char digits[10];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
  const auto length = static_cast<Py_ssize_t>(end - digits);
  // A maximum character of 127 asks for a one-byte ASCII string, which the digits are copied into.
  // If allocation fails, nullptr is returned with the error set.
  PyObject* text = PyUnicode_New(length, 127);
  if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), digits, static_cast<std::size_t>(length));
  return text;
}

PyObject* make_belief_graph_type(PyObject*) { return belief_graph_class.make(); }

}  // namespace nivorel::python
