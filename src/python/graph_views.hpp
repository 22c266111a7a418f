// The graph classes: `BeliefGraph` and its views `NodeView`, `EdgeView` and
// `CompetingGroup`. Every object holds a graph value of its own: a copy that
// shares the immutable base (graphs reached from Python have no pending
// changes), so a view stays valid after the graph object and its Context are
// gone, and nothing points into a base that could go away.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::python {

struct GraphValue {
  engine::graph::BeliefGraph graph;  // compacted: no pending changes
};

struct NodeViewValue {
  engine::graph::BeliefGraph graph;
  std::string label;
  engine::graph::NodeId id;
};

struct EdgeViewValue {
  engine::graph::BeliefGraph graph;
  std::string edge_type;
  engine::graph::EdgeId id;
  engine::graph::NodeId src;
  engine::graph::NodeId dst;
};

// Everything but the graph is taken once, when the view is made.
struct CompetingGroupValue {
  engine::graph::BeliefGraph graph;
  std::string source_node;  // decimal id
  std::string edge_type;
  std::vector<std::string> categories;  // decimal destination ids, category order
  std::vector<double> probabilities;
  double entropy = 0.0;
};

// Registered classes (nullptr before the module is initialised).
PyTypeObject* belief_graph_type() noexcept;

// A new `BeliefGraph` holding `graph`, which must have no pending changes.
PyObject* new_belief_graph(engine::graph::BeliefGraph graph) noexcept;
// The graph of a `BeliefGraph` instance.
const engine::graph::BeliefGraph& belief_graph_value(PyObject* self) noexcept;

PyObject* new_node_view(NodeViewValue value) noexcept;
PyObject* new_edge_view(EdgeViewValue value) noexcept;
PyObject* new_competing_group(CompetingGroupValue value) noexcept;

// "absent", "present" or nullopt for the edge's posterior, as
// `EdgeView.forced_state` and the exports show it.
const char* forced_state_text(const engine::graph::BeliefGraph& graph,
                              engine::graph::EdgeId id) noexcept;
// The same for a posterior in hand (a record read from the base).
const char* forced_state_text(const engine::graph::EdgePosterior& posterior) noexcept;

// A new `str` holding the decimal form of an id.
PyObject* py_id(std::uint32_t id) noexcept;

}  // namespace nivorel::python
