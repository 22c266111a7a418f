// What the module registers. Each maker returns a new reference to the
// object to add under its name, or nullptr with the Python error set.
#pragma once

#include <Python.h>

namespace nivorel::python {

using Maker = PyObject* (*)(PyObject* module);

// A built-in function of the module from its definition (which must outlive
// the process, e.g. a static).
PyObject* new_module_function(PyMethodDef* def, PyObject* module);

// Functions.
PyObject* make_compile_function(PyObject* module);
PyObject* make_run_flow_function(PyObject* module);
PyObject* make_run_flow_with_context_function(PyObject* module);
PyObject* make_run_flow_with_evidence_function(PyObject* module);

// Classes.
PyObject* make_program_type(PyObject* module);
PyObject* make_context_type(PyObject* module);
PyObject* make_belief_graph_type(PyObject* module);
PyObject* make_evidence_type(PyObject* module);
PyObject* make_node_view_type(PyObject* module);
PyObject* make_edge_view_type(PyObject* module);
PyObject* make_competing_group_type(PyObject* module);

}  // namespace nivorel::python
