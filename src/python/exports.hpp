// A result graph handed to the Python data tools, which are imported when
// called: pandas frames of nodes and edges, and an undirected networkx graph.
#pragma once

#include <Python.h>

#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::python {

// (nodes frame, edges frame); RuntimeError when pandas cannot be imported.
PyObject* export_to_pandas(const engine::graph::BeliefGraph& graph);

// A networkx.Graph of every node and the edges whose probability is not
// below `threshold`; RuntimeError when networkx cannot be imported.
PyObject* export_to_networkx(const engine::graph::BeliefGraph& graph, double threshold);

}  // namespace nivorel::python
