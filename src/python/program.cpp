/*
 * Exposes a compiled program to Python as the read-only class "builtins.Program". Each instance
 * boxes a ProgramHandle. new_program creates instances, and Py_tp_new is set to no_constructor.
 * Three methods each return a new list of declaration names, wrapped in guarded. repr reports how
 * many schemas, belief models, evidences, rules and flows the tree holds. Before program_type,
 * new_program or program_handle can be used, make_program_type must build the one static HeapClass
 * they all share.
 */
#include "python/program.hpp"

#include <utility>

#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

// A new list holding the name of every declaration, in declaration order.
template <class Declarations>
PyObject* name_list(const Declarations& declarations) {
  // The list is sized exactly, and each slot is filled in order. If py_str fails partway, the
  // PyRef drops the list with its unfilled slots still NULL, which a list's deallocation
  // tolerates.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(declarations.size())));
  if (!list) return nullptr;
  Py_ssize_t index = 0;
  for (const auto& declaration : declarations) {
    PyObject* name = py_str(declaration.name);
    if (name == nullptr) return nullptr;
    // PyList_SET_ITEM steals the new reference to name, so no decref follows.
    PyList_SET_ITEM(list.get(), index++, name);
  }
  return list.release();
}

PyObject* get_flow_names(PyObject* self, PyObject*) {
  return guarded([&] { return name_list(program_handle(self)->tree().flows); });
}

PyObject* get_schema_names(PyObject* self, PyObject*) {
  return guarded([&] { return name_list(program_handle(self)->tree().schemas); });
}

PyObject* get_belief_model_names(PyObject* self, PyObject*) {
  return guarded([&] { return name_list(program_handle(self)->tree().belief_models); });
}

PyObject* program_repr(PyObject* self) {
  const ast::ProgramAst& program = program_handle(self)->tree();
  // Every count is a size_t, so the format text must take them as such.
  return PyUnicode_FromFormat(msg::program_repr, program.schemas.size(),
                              program.belief_models.size(), program.evidences.size(),
                              program.rules.size(), program.flows.size());
}

// The all-null entry ends the table; the interpreter stops reading there.
PyMethodDef methods[] = {
    {"get_flow_names", get_flow_names, METH_NOARGS, msg::c_text(msg::get_flow_names_doc)},
    {"get_schema_names", get_schema_names, METH_NOARGS, msg::c_text(msg::get_schema_names_doc)},
    {"get_belief_model_names", get_belief_model_names, METH_NOARGS,
     msg::c_text(msg::get_belief_model_names_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::program_doc))},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<ProgramHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(program_repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// This single static object backs program_type, new_program, program_handle and make_program_type.
HeapClass<ProgramHandle> program_class{"builtins.Program", slots};

}  // namespace

PyTypeObject* program_type() noexcept { return program_class.type(); }

PyObject* new_program(ProgramHandle program) noexcept {
  return program_class.new_instance(std::move(program));
}

const ProgramHandle& program_handle(PyObject* self) noexcept {
  return program_class.value(self);
}

PyObject* make_program_type(PyObject*) {
  return program_class.make();
}

}  // namespace nivorel::python
