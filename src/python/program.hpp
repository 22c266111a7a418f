// The `Program` class: a read-only handle on a compiled program.
#pragma once

#include <Python.h>

#include <memory>

#include "core/engine/program/compiled_program.hpp"

namespace nivorel::python {

// The compiled program, immutable and shared by every call that uses it.
using ProgramHandle = std::shared_ptr<const engine::CompiledProgram>;

// The registered class (nullptr before the module is initialised).
PyTypeObject* program_type() noexcept;

// A new `Program` wrapping `program`, or nullptr with the Python error set.
PyObject* new_program(ProgramHandle program) noexcept;

// The compiled program of a `Program` instance.
const ProgramHandle& program_handle(PyObject* self) noexcept;

}  // namespace nivorel::python
