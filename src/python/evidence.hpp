// The `Evidence` class: observations recorded from Python, merged into the
// program's evidence by a run.
#pragma once

#include <Python.h>

#include <string>

#include "core/engine/evidence/runtime_observations.hpp"
#include "python/borrow.hpp"

namespace nivorel::python {

struct EvidenceValue {
  std::string name;   // shown to Python only; no run reads it
  std::string model;  // the belief model the observations are about
  engine::evidence::RuntimeObservations observations;  // in recording order
  BorrowFlag borrow;  // a running call shares it; mutations need it alone
};

// The registered class (nullptr before the module is initialised).
PyTypeObject* evidence_type() noexcept;

// The value of an `Evidence` instance.
EvidenceValue& evidence_value(PyObject* self) noexcept;

}  // namespace nivorel::python
