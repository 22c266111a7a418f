// Conversions of engine values into Python objects.
#pragma once

#include <Python.h>

#include <string_view>

#include "python/py_ref.hpp"

namespace nivorel::python {

// A new `str` from UTF-8 text, or nullptr with the Python error set.
inline PyObject* py_str(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace nivorel::python
