// `BeliefGraph.to_pandas`: one frame of node rows and one of edge rows, each
// made by pandas.DataFrame from a list of dicts.
#include <set>
#include <string_view>

#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/export_common.hpp"
#include "python/exports.hpp"
#include "python/messages.hpp"

namespace nivorel::python {
namespace {

using engine::graph::BeliefGraph;

bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  return value != nullptr && PyDict_SetItem(dict, key, value) == 0;
}

bool set_new_item(PyObject* dict, PyObject* key, PyObject* value) {
  PyRef owned = PyRef::steal(value);
  return set_item(dict, key, owned.get());
}

// Node rows: "id", "label", then "{}_mean" and "{}_var" for every attribute
// name of the graph in byte order, None where the node has no such belief.
PyRef node_rows(const BeliefGraph& graph, TextCache& cache) {
  const auto& base = graph.base();
  std::set<std::string_view> names;
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    base.node_at(pos).for_each_attr(
        [&](std::string_view name, const engine::graph::GaussianPosterior&) { names.insert(name); });
  }
  BeliefKeyCache key_cache;
  std::vector<std::pair<std::string_view, const BeliefKeys*>> columns;
  for (const std::string_view name : names) {
    const BeliefKeys* keys = key_cache.keys(name);
    if (keys == nullptr) return {};
    columns.emplace_back(name, keys);
  }
  PyRef id_key = PyRef::steal(py_str("id"));
  PyRef label_key = PyRef::steal(py_str("label"));
  PyRef rows = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(base.node_count())));
  if (!id_key || !label_key || !rows) return {};
  // Every row has every column: rows are copies of a row of None values,
  // which keeps the column order and never grows a dict.
  PyRef blank = PyRef::steal(PyDict_New());
  if (!blank || !set_item(blank.get(), id_key.get(), Py_None) ||
      !set_item(blank.get(), label_key.get(), Py_None)) {
    return {};
  }
  for (const auto& [name, keys] : columns) {
    if (!set_item(blank.get(), keys->mean.get(), Py_None) ||
        !set_item(blank.get(), keys->var.get(), Py_None)) {
      return {};
    }
  }
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    const auto node = base.node_at(pos);
    PyRef row = PyRef::steal(PyDict_Copy(blank.get()));
    if (!row || !set_item(row.get(), id_key.get(), cache.id(node.id().value)) ||
        !set_item(row.get(), label_key.get(), cache.text(node.label()))) {
      return {};
    }
    for (const auto& [name, keys] : columns) {
      const auto belief = node.attr(name);
      if (!belief) continue;
      if (!set_new_item(row.get(), keys->mean.get(), PyFloat_FromDouble(belief->mean)) ||
          !set_new_item(row.get(), keys->var.get(), PyFloat_FromDouble(1.0 / belief->precision))) {
        return {};
      }
    }
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(pos), row.release());
  }
  return rows;
}

// Edge rows: "src", "dst", "type", "prob", "forced_state".
PyRef edge_rows(const BeliefGraph& graph, TextCache& cache) {
  const auto& base = graph.base();
  PyRef src_key = PyRef::steal(py_str("src"));
  PyRef dst_key = PyRef::steal(py_str("dst"));
  PyRef type_key = PyRef::steal(py_str("type"));
  PyRef prob_key = PyRef::steal(py_str("prob"));
  PyRef forced_key = PyRef::steal(py_str("forced_state"));
  PyRef rows = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(base.edge_count())));
  if (!src_key || !dst_key || !type_key || !prob_key || !forced_key || !rows) return {};
  PyRef blank = PyRef::steal(PyDict_New());
  for (PyObject* key : {src_key.get(), dst_key.get(), type_key.get(), prob_key.get(), forced_key.get()}) {
    if (!blank || !set_item(blank.get(), key, Py_None)) return {};
  }
  const bool in_place = graph.deltas().empty();
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const auto edge = base.edge_at(pos);
    auto prob = graph.prob_mean(edge.id);
    if (!prob) {
      raise_exec_error(std::move(prob.error()));
      return {};
    }
    // A compacted graph's record is the current one: read its posterior in
    // hand rather than finding the edge again by id.
    const char* forced = in_place ? forced_state_text(edge.posterior) : forced_state_text(graph, edge.id);
    PyRef row = PyRef::steal(PyDict_Copy(blank.get()));
    if (!row || !set_item(row.get(), src_key.get(), cache.id(edge.src.value)) ||
        !set_item(row.get(), dst_key.get(), cache.id(edge.dst.value)) ||
        !set_item(row.get(), type_key.get(), cache.text(edge.edge_type())) ||
        !set_new_item(row.get(), prob_key.get(), PyFloat_FromDouble(*prob)) ||
        (forced != nullptr && !set_item(row.get(), forced_key.get(), cache.text(forced)))) {
      return {};
    }
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(pos), row.release());
  }
  return rows;
}

PyRef data_frame(PyObject* pandas, PyObject* rows) {
  PyRef constructor = PyRef::steal(PyObject_GetAttrString(pandas, "DataFrame"));
  if (!constructor) return {};
  return PyRef::steal(PyObject_CallOneArg(constructor.get(), rows));
}

}  // namespace

PyObject* export_to_pandas(const BeliefGraph& graph) {
  PyRef pandas = import_optional_package("pandas", msg::pandas_missing);
  if (!pandas) return nullptr;
  PyRef nodes;
  PyRef edges;
  {
    GcPause pause;
    TextCache cache(2 * graph.base().node_count() + 1024);
    nodes = node_rows(graph, cache);
    if (!nodes) return nullptr;
    edges = edge_rows(graph, cache);
    if (!edges) return nullptr;
  }
  PyRef nodes_frame = data_frame(pandas.get(), nodes.get());
  if (!nodes_frame) return nullptr;
  PyRef edges_frame = data_frame(pandas.get(), edges.get());
  if (!edges_frame) return nullptr;
  return PyTuple_Pack(2, nodes_frame.get(), edges_frame.get());
}

}  // namespace nivorel::python
