// The `nivorel` extension module: its definition and initialisation entry.
#include <Python.h>

namespace {

// Single-phase initialisation, no per-module state.
PyModuleDef nivorel_module = {
    PyModuleDef_HEAD_INIT,
    "nivorel",
    "nivorel Python module definition",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_nivorel() {
  PyObject* module = PyModule_Create(&nivorel_module);
  if (module == nullptr) return nullptr;
  PyObject* all = PyList_New(0);
  if (all == nullptr || PyModule_Add(module, "__all__", all) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
