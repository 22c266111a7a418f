// Turning an engine error into the Python exception that reports it.
#pragma once

#include <Python.h>

#include "core/engine/errors.hpp"

namespace nivorel::python {

// The exception for `error` (a new reference), ready to be raised:
// ValueError for parse and validation errors, RuntimeError for the other
// kinds, its one argument the kind's prefix followed by the message. Returns
// nullptr with the Python error set if the exception cannot be made.
PyObject* map_exec_error(engine::errors::ExecError error);

// Raises `map_exec_error(error)`; always returns nullptr, for
// `return raise_exec_error(...)` from an entry point.
PyObject* raise_exec_error(engine::errors::ExecError error);

}  // namespace nivorel::python
