// `BeliefGraph.to_networkx`: an undirected networkx.Graph with one node per
// graph node and one edge per edge whose probability reaches the threshold.
#include <vector>

#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/export_common.hpp"
#include "python/exports.hpp"
#include "python/messages.hpp"

namespace nivorel::python {
namespace {

using engine::graph::BeliefGraph;

// Calls `method(positional..., **{names[i]: values[i]})` without making a
// dict: the values follow the positional arguments, their names in a tuple.
bool call_with_keywords(PyObject* method, std::vector<PyObject*>& args, std::size_t npositional,
                        PyObject* kwnames) {
  PyRef result = PyRef::steal(
      PyObject_Vectorcall(method, args.data(), npositional, kwnames));
  return static_cast<bool>(result);
}

// add_node(id, label=..., {attr}_mean=..., {attr}_var=..., ...) per node,
// the beliefs in the node's own order.
bool add_nodes(const BeliefGraph& graph, PyObject* nx_graph, TextCache& cache) {
  const auto& base = graph.base();
  PyRef add_node = PyRef::steal(PyObject_GetAttrString(nx_graph, "add_node"));
  PyRef label_key = PyRef::steal(py_str("label"));
  if (!add_node || !label_key) return false;
  BeliefKeyCache key_cache;
  std::vector<PyObject*> args;
  std::vector<PyRef> owned;
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    const auto node = base.node_at(pos);
    const std::size_t count = node.attr_count();
    PyRef kwnames = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(1 + 2 * count)));
    if (!kwnames) return false;
    args.assign({cache.id(node.id().value), cache.text(node.label())});
    if (args[0] == nullptr || args[1] == nullptr) return false;
    PyTuple_SET_ITEM(kwnames.get(), 0, Py_NewRef(label_key.get()));
    owned.clear();
    bool ok = true;
    Py_ssize_t slot = 1;
    node.for_each_attr([&](std::string_view name, const engine::graph::GaussianPosterior& belief) {
      if (!ok) return;
      const BeliefKeys* keys = key_cache.keys(name);
      PyRef mean = PyRef::steal(PyFloat_FromDouble(belief.mean));
      PyRef var = PyRef::steal(PyFloat_FromDouble(1.0 / belief.precision));
      if (keys == nullptr || !mean || !var) {
        ok = false;
        return;
      }
      PyTuple_SET_ITEM(kwnames.get(), slot++, Py_NewRef(keys->mean.get()));
      PyTuple_SET_ITEM(kwnames.get(), slot++, Py_NewRef(keys->var.get()));
      args.push_back(mean.get());
      args.push_back(var.get());
      owned.push_back(std::move(mean));
      owned.push_back(std::move(var));
    });
    if (!ok || !call_with_keywords(add_node.get(), args, 1, kwnames.get())) return false;
  }
  return true;
}

// add_edge(src, dst, type=..., prob=..., forced_state=...) per kept edge.
bool add_edges(const BeliefGraph& graph, PyObject* nx_graph, TextCache& cache, double threshold) {
  const auto& base = graph.base();
  PyRef add_edge = PyRef::steal(PyObject_GetAttrString(nx_graph, "add_edge"));
  PyRef kwnames = PyRef::steal(Py_BuildValue("(sss)", "type", "prob", "forced_state"));
  if (!add_edge || !kwnames) return false;
  std::vector<PyObject*> args;
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const auto edge = base.edge_at(pos);
    // Every probability is computed, also for an edge the threshold drops:
    // a failing one ends the export. A NaN never falls below the threshold.
    auto prob = graph.prob_mean(edge.id);
    if (!prob) {
      raise_exec_error(std::move(prob.error()));
      return false;
    }
    if (*prob < threshold) continue;
    PyRef prob_value = PyRef::steal(PyFloat_FromDouble(*prob));
    const char* forced = forced_state_text(graph, edge.id);
    args.assign({cache.id(edge.src.value), cache.id(edge.dst.value), cache.text(edge.edge_type()),
                 prob_value.get(), forced ? cache.text(forced) : Py_None});
    for (PyObject* arg : args) {
      if (arg == nullptr) return false;
    }
    if (!call_with_keywords(add_edge.get(), args, 2, kwnames.get())) return false;
  }
  return true;
}

}  // namespace

PyObject* export_to_networkx(const BeliefGraph& graph, double threshold) {
  PyRef networkx = import_optional_package("networkx", msg::networkx_missing);
  if (!networkx) return nullptr;
  PyRef graph_class = PyRef::steal(PyObject_GetAttrString(networkx.get(), "Graph"));
  if (!graph_class) return nullptr;
  PyRef nx_graph = PyRef::steal(PyObject_CallNoArgs(graph_class.get()));
  if (!nx_graph) return nullptr;
  TextCache cache(2 * graph.base().node_count() + 1024);
  if (!add_nodes(graph, nx_graph.get(), cache)) return nullptr;
  if (!add_edges(graph, nx_graph.get(), cache, threshold)) return nullptr;
  return nx_graph.release();
}

}  // namespace nivorel::python
