// The `nivorel` extension module: its definition and initialisation entry.
#include <Python.h>

#include <array>

#include "python/boundary.hpp"
#include "python/messages.hpp"
#include "python/py_ref.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

struct Registration {
  const char* name;
  Maker make;
};

// Registration order is the order of `__all__`: the functions, then the
// classes.
constexpr std::array registrations{
    Registration{"compile", make_compile_function},
    Registration{"run_flow", make_run_flow_function},
    Registration{"run_flow_with_context", make_run_flow_with_context_function},
    Registration{"run_flow_with_evidence", make_run_flow_with_evidence_function},
    Registration{"Program", make_program_type},
    Registration{"Context", make_context_type},
    Registration{"BeliefGraph", make_belief_graph_type},
    Registration{"Evidence", make_evidence_type},
    Registration{"NodeView", make_node_view_type},
    Registration{"EdgeView", make_edge_view_type},
    Registration{"CompetingGroup", make_competing_group_type},
};

// Single-phase initialisation, no per-module state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    msg::c_text(msg::module_name),
    msg::c_text(msg::module_doc),
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module is made once per process; a later initialisation in the same
// interpreter hands out that object again. The class objects it registers
// live as long as the process, so the functions may refer to them.
PyObject* the_module = nullptr;
PyInterpreterState* the_interpreter = nullptr;

bool register_object(PyObject* module, PyObject* all, const Registration& entry) {
  PyRef object = PyRef::steal(entry.make(module));
  if (!object) return false;
  if (PyModule_AddObjectRef(module, entry.name, object.get()) < 0) return false;
  PyRef name = PyRef::steal(PyUnicode_FromString(entry.name));
  return name && PyList_Append(all, name.get()) == 0;
}

PyObject* create_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  if (the_module != nullptr) {
    if (interpreter != the_interpreter) {
      PyErr_SetString(PyExc_ImportError, msg::c_text(msg::subinterpreter_unsupported));
      return nullptr;
    }
    return Py_NewRef(the_module);
  }
  PyRef module = PyRef::steal(PyModule_Create(&module_def));
  if (!module) return nullptr;
  PyRef all = PyRef::steal(PyList_New(0));
  if (!all || PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
  for (const Registration& entry : registrations) {
    if (!register_object(module.get(), all.get(), entry)) return nullptr;
  }
  // One reference is kept for the life of the process.
  the_module = Py_NewRef(module.get());
  the_interpreter = interpreter;
  return module.release();
}

}  // namespace

PyObject* new_module_function(PyMethodDef* def, PyObject* module) {
  PyRef module_name = PyRef::steal(PyUnicode_FromString(msg::c_text(msg::module_name)));
  if (!module_name) return nullptr;
  return PyCFunction_NewEx(def, module, module_name.get());
}

}  // namespace nivorel::python

PyMODINIT_FUNC PyInit_nivorel() {
  return nivorel::python::guarded([] { return nivorel::python::create_module(); });
}
