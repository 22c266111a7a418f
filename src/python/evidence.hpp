// The `Evidence` class: observations recorded from Python, merged into the
// program's evidence by a run.
#pragma once

#include <Python.h>

#include <memory>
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

// Observations recorded but not yet handed to the store, up to a batch of
// the store's size, with their labels read in place from the `str`
// objects given, which the batch holds. A recording call thus copies no
// label and reads none of its bytes (the interpreter has just touched the
// objects' headers, not their texts); the store reads them all when the
// batch goes to it, fetching ahead, so the cache misses of a batch's
// labels overlap instead of stalling one call after another.
class PendingBatch {
 public:
  using Numbered = engine::evidence::RuntimeObservations::Numbered;
  static constexpr std::size_t kSize = engine::evidence::RuntimeObservations::kChunk;

  PendingBatch() = default;
  PendingBatch(PendingBatch&& other) noexcept;
  PendingBatch& operator=(PendingBatch&&) = delete;
  ~PendingBatch() { release(); }

  bool full() const { return count_ == kSize; }
  // The place of the next observation (storage is made at the first), to
  // be filled and then kept by commit().
  Numbered& next();
  // Keeps the observation filled in next(), holding the objects its labels
  // were read from (`dst` null for an attribute).
  void commit(PyObject* label, PyObject* dst) noexcept;
  // Hands the batch to the store, all or nothing (std::bad_alloc), and
  // empties it.
  void flush(engine::evidence::RuntimeObservations& store);
  // Empties the batch without recording it.
  void release() noexcept;

 private:
  std::unique_ptr<Numbered[]> rows_;
  std::unique_ptr<PyObject*[]> held_;  // two per row
  std::size_t count_ = 0;
};

struct EvidenceValue {
  std::string name;   // shown to Python only; no run reads it
  std::string model;  // the belief model the observations are about
  engine::evidence::RuntimeObservations observations;  // in recording order
  PendingBatch pending;  // recorded after those in `observations`
  BorrowFlag borrow;  // a running call shares it; mutations need it alone
  TextMemo texts;     // changed, like the observations, under the borrow alone
};

// The registered class (nullptr before the module is initialised).
PyTypeObject* evidence_type() noexcept;

// The value of an `Evidence` instance.
EvidenceValue& evidence_value(PyObject* self) noexcept;

// Hands the pending batch to the store, so that runs may share the
// observations (at most a batch's work, done with the lock held). Does
// nothing while the object is borrowed: a running call shares it only with
// nothing pending, and a recording call in progress makes the run that
// follows fail on its borrow. Throws std::bad_alloc, leaving the
// observations as they were, when memory runs out.
void settle_for_run(EvidenceValue& evidence);

}  // namespace nivorel::python
