// The `Evidence` class: observations recorded from Python, merged into the
// program's evidence by a run.
#pragma once

#include <Python.h>

#include <string>

#include "core/engine/evidence/runtime_observations.hpp"
#include "python/borrow.hpp"
#include "python/py_ref.hpp"

namespace nivorel::python {

// The text parameters of the recording methods.
enum class TextSlot : unsigned { NodeType, EdgeType, DstType, Attribute, Count };

// The last exact `str` object given for each text parameter, held, with
// the store's number for its text. A loop passes the same few objects call
// after call, and a call that finds its object here reads and looks up
// nothing for it; the reference held keeps the object, so its address
// names the same text.
struct TextMemo {
  static constexpr std::size_t kSlots = static_cast<std::size_t>(TextSlot::Count);
  PyRef object[kSlots];
  std::uint32_t number[kSlots] = {};
};

struct EvidenceValue {
  std::string name;   // shown to Python only; no run reads it
  std::string model;  // the belief model the observations are about
  engine::evidence::RuntimeObservations observations;  // in recording order
  BorrowFlag borrow;  // a running call shares it; mutations need it alone
  TextMemo texts;     // changed, like the observations, under the borrow alone
};

// The registered class (nullptr before the module is initialised).
PyTypeObject* evidence_type() noexcept;

// The value of an `Evidence` instance.
EvidenceValue& evidence_value(PyObject* self) noexcept;

}  // namespace nivorel::python
