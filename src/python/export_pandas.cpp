// `BeliefGraph.to_pandas`: one frame of node rows and one of edge rows, each
// made by pandas.DataFrame from a list of dicts.
//
// The rows are most of what an export costs beside pandas itself, so they
// are made from the stored records in storage order: texts found by symbol,
// one `str` per id and one `float` per repeated value, each row a copy of a
// row of None values (the keys in column order, the table already at its
// final size) whose values are then replaced, the ids of edge ends fetched
// a few edges ahead. The node rows are released once their frame is made,
// before the edge rows are made in their memory. The stored records are
// the current ones: a graph reached from Python has no pending changes,
// which the export checks before it reads any.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python/convert.hpp"
#include "python/error_mapping.hpp"
#include "python/export_common.hpp"
#include "python/exports.hpp"
#include "python/messages.hpp"

namespace nivorel::python {
namespace {

using engine::graph::BeliefGraph;
using engine::graph::BeliefGraphInner;
using engine::graph::Sym;

bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  return value != nullptr && PyDict_SetItem(dict, key, value) == 0;
}

// A dict of `keys` in order, each None: copied for every row, which gives
// every row the same columns and never grows a dict.
PyRef blank_row(const std::vector<PyObject*>& keys) {
  PyRef blank = PyRef::steal(PyDict_New());
  if (!blank) return {};
  for (PyObject* key : keys) {
    if (key == nullptr || !set_item(blank.get(), key, Py_None)) return {};
  }
  return blank;
}

// The attribute names of all nodes, each once, in byte order. Names are
// interned in the base, so a name already seen is recognised by its text's
// address before the set is asked.
std::set<std::string_view> attribute_names(const BeliefGraphInner& base) {
  std::set<std::string_view> names;
  std::vector<const char*> seen;
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    base.node_at(pos).for_each_attr([&](std::string_view name, const engine::graph::GaussianPosterior&) {
      for (const char* known : seen) {
        if (known == name.data()) return;
      }
      if (names.insert(name).second) seen.push_back(name.data());
    });
  }
  return names;
}

// One "{}_mean"/"{}_var" column pair: the attribute's symbol, its keys, and
// where in a node's attribute list it was last found.
struct BeliefColumn {
  Sym sym;
  const BeliefKeys* keys;
  std::uint32_t hint;
};

// Node rows: "id", "label", then "{}_mean" and "{}_var" for every attribute
// name of the graph in byte order, None where the node has no such belief.
PyRef node_rows(const BeliefGraphInner& base, TextCache& ids, SymbolTexts& texts,
                FloatCache& floats, BeliefKeyCache& key_cache) {
  PyRef id_key = PyRef::steal(py_str("id"));
  PyRef label_key = PyRef::steal(py_str("label"));
  std::vector<PyObject*> keys{id_key.get(), label_key.get()};
  std::vector<BeliefColumn> columns;
  for (const std::string_view name : attribute_names(base)) {
    const BeliefKeys* belief_keys = key_cache.keys(name);
    if (belief_keys == nullptr) return {};
    // Every collected name is a text of this base.
    columns.push_back({*base.strings().find(name), belief_keys, 0});
    keys.push_back(belief_keys->mean.get());
    keys.push_back(belief_keys->var.get());
  }
  PyRef blank = blank_row(keys);
  PyRef rows = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(base.node_count())));
  if (!blank || !rows) return {};
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    const auto& node = base.stored_node_at(pos);
    PyRef row = PyRef::steal(PyDict_Copy(blank.get()));
    if (!row || !set_item(row.get(), id_key.get(), ids.id(node.id.value)) ||
        !set_item(row.get(), label_key.get(), texts.text(node.label))) {
      return {};
    }
    for (BeliefColumn& column : columns) {
      const auto* belief = base.stored_attr(static_cast<std::uint32_t>(pos), column.sym, column.hint);
      if (belief == nullptr) continue;
      if (!set_item(row.get(), column.keys->mean.get(), floats.get(belief->mean)) ||
          !set_item(row.get(), column.keys->var.get(), floats.get(1.0 / belief->precision))) {
        return {};
      }
    }
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(pos), row.release());
  }
  return rows;
}

// The "prob" of every edge in storage order, all computed before any frame
// is made: an engine error ends the export before pandas is called.
std::optional<std::vector<double>> edge_probabilities(const BeliefGraphInner& base) {
  std::vector<double> probs(base.edge_count());
  for (std::size_t pos = 0; pos < probs.size(); ++pos) {
    const auto& edge = base.stored_edge_at(pos);
    auto prob = edge.mean_probability(base.competing_groups());
    if (!prob) {
      raise_exec_error(std::move(prob.error()));
      return std::nullopt;
    }
    probs[pos] = *prob;
  }
  return probs;
}

// How many edges ahead of the one being made its successors' end ids are
// fetched (their slots twice as far): edge ends come in random order, and
// without the hints waiting for their `str` objects to come from memory was
// a third of the edge rows' time.
constexpr std::size_t kPrefetchEdges = 8;

// Edge rows: "src", "dst", "type", "prob", "forced_state".
PyRef edge_rows(const BeliefGraphInner& base, const std::vector<double>& probs, TextCache& ids,
                SymbolTexts& texts, FloatCache& floats) {
  PyRef src_key = PyRef::steal(py_str("src"));
  PyRef dst_key = PyRef::steal(py_str("dst"));
  PyRef type_key = PyRef::steal(py_str("type"));
  PyRef prob_key = PyRef::steal(py_str("prob"));
  PyRef forced_key = PyRef::steal(py_str("forced_state"));
  PyRef blank = blank_row({src_key.get(), dst_key.get(), type_key.get(), prob_key.get(), forced_key.get()});
  PyRef rows = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(base.edge_count())));
  if (!blank || !rows) return {};
  const std::size_t count = base.edge_count();
  for (std::size_t pos = 0; pos < count; ++pos) {
    // Written out in the loop: a helper doing only this is removed by the
    // compiler as a call without effects.
    if (pos + 2 * kPrefetchEdges < count) {
      const auto& ahead = base.stored_edge_at(pos + 2 * kPrefetchEdges);
      ids.prefetch_id_slot(ahead.src.value);
      ids.prefetch_id_slot(ahead.dst.value);
    }
    if (pos + kPrefetchEdges < count) {
      const auto& ahead = base.stored_edge_at(pos + kPrefetchEdges);
      ids.prefetch_id(ahead.src.value);
      ids.prefetch_id(ahead.dst.value);
    }
    const auto& edge = base.stored_edge_at(pos);
    const char* forced = forced_state_text(edge.posterior());
    PyRef row = PyRef::steal(PyDict_Copy(blank.get()));
    if (!row || !set_item(row.get(), src_key.get(), ids.id(edge.src.value)) ||
        !set_item(row.get(), dst_key.get(), ids.id(edge.dst.value)) ||
        !set_item(row.get(), type_key.get(), texts.text(edge.type())) ||
        !set_item(row.get(), prob_key.get(), floats.get(probs[pos])) ||
        (forced != nullptr && !set_item(row.get(), forced_key.get(), ids.text(forced)))) {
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
  // Every row is read from the stored records, which are the current ones
  // only while nothing is pending: a graph reached from Python never has
  // pending changes (context.cpp compacts each one it wraps).
  if (!graph.compacted()) {
    return raise_exec_error(engine::errors::ExecError::internal(util::format(msg::export_pending_changes)));
  }
  const auto& base = graph.base();
  const auto probs = edge_probabilities(base);
  if (!probs) return nullptr;
  TextCache ids(2 * base.node_count() + 1024);
  SymbolTexts texts(base.strings());
  FloatCache floats;
  PyRef nodes_frame;
  {
    BeliefKeyCache key_cache;
    PyRef nodes;
    {
      GcPause pause;
      nodes = node_rows(base, ids, texts, floats, key_cache);
    }
    if (!nodes) return nullptr;
    nodes_frame = data_frame(pandas.get(), nodes.get());
    if (!nodes_frame) return nullptr;
  }
  PyRef edges;
  {
    GcPause pause;
    edges = edge_rows(base, *probs, ids, texts, floats);
  }
  if (!edges) return nullptr;
  PyRef edges_frame = data_frame(pandas.get(), edges.get());
  if (!edges_frame) return nullptr;
  return PyTuple_Pack(2, nodes_frame.get(), edges_frame.get());
}

}  // namespace nivorel::python
