// Conversions of engine values into Python objects.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "python/py_ref.hpp"

namespace nivorel::python {

// A new `str` from UTF-8 text, or nullptr with the Python error set.
inline PyObject* py_str(std::string_view text) noexcept {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// A new `str`, or None for no text.
inline PyObject* py_optional_str(std::optional<std::string_view> text) noexcept {
  if (!text) Py_RETURN_NONE;
  return py_str(*text);
}

// A new reference to True or False.
inline PyObject* py_bool(bool value) noexcept { return PyBool_FromLong(value ? 1 : 0); }

}  // namespace nivorel::python
