#include "python/heap_type.hpp"

#include <cstring>

#include "python/messages.hpp"

namespace nivorel::python {

const char* bare_type_name(PyTypeObject* type) noexcept {
  const char* name = type->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot == nullptr ? name : dot + 1;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyErr_Format(PyExc_TypeError, msg::no_constructor, bare_type_name(type));
  return nullptr;
}

}  // namespace nivorel::python
