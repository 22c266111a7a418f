// Pieces shared by the two exports.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/string_table.hpp"
#include "python/convert.hpp"
#include "python/graph_views.hpp"
#include "python/py_ref.hpp"
#include "util/message.hpp"

namespace nivorel::python {

// Imports `name`; any failure of the import is replaced by RuntimeError
// `missing` (an empty reference is returned).
PyRef import_optional_package(const char* name, const util::Message<0>& missing);

// One `str` per distinct text or id, made on first use: rows repeat the same
// labels, types and node ids, and reusing one object also reuses its hash.
class TextCache {
 public:
  // Ids below `dense_ids` get a slot each; larger ones (ids are dense, so
  // rare) are made per use.
  explicit TextCache(std::size_t dense_ids) : dense_ids_(dense_ids) {}
  // A borrowed reference, or nullptr with the error set.
  PyObject* text(std::string_view value);
  PyObject* id(std::uint32_t value);
  // Hints that id(value) is asked for soon, by a walk whose ids come in
  // random order: first the id's slot, a few records later its `str` (for
  // the change of its reference count), fetched while other work goes on.
  // They change nothing.
  void prefetch_id_slot(std::uint32_t value) const {
    if (value < ids_.size()) __builtin_prefetch(&ids_[value]);
  }
  void prefetch_id(std::uint32_t value) const {
    if (value < ids_.size() && ids_[value]) __builtin_prefetch(ids_[value].get(), 1);
  }

 private:
  std::unordered_map<std::string_view, PyRef> texts_;
  std::size_t dense_ids_;
  std::vector<PyRef> ids_;
  std::vector<PyRef> other_ids_;  // keeps the per-use ones alive
};

// One `str` per symbol of one base's string table (labels, edge types),
// made on first use: a walk over stored records finds its texts by index
// instead of hashing the text of every record.
class SymbolTexts {
 public:
  explicit SymbolTexts(const engine::graph::StringTable& strings)
      : strings_(&strings), texts_(strings.size()) {}
  // A borrowed reference, or nullptr with the error set.
  PyObject* text(engine::graph::Sym sym) {
    PyRef& slot = texts_[sym];
    if (!slot) slot = PyRef::steal(py_str(strings_->text(sym)));
    return slot.get();
  }

 private:
  const engine::graph::StringTable* strings_;
  std::vector<PyRef> texts_;
};

// `float` objects for the values of one export, one per recent value: rows
// often repeat a value (probabilities and variances from the same evidence
// counts), and a repeated value then costs neither an object nor its memory.
// A direct-mapped table keyed by the value's bits (0.0 and -0.0, and NaNs of
// different bits, stay apart): a miss costs one probe.
class FloatCache {
 public:
  // A borrowed reference, or nullptr with the error set.
  PyObject* get(double value);

 private:
  static constexpr std::size_t kBits = 10;
  struct Slot {
    std::uint64_t bits = 0;
    PyRef value;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kBits);
};

// Pauses the cyclic garbage collector while rows are made: they hold no
// cycles, and a collection every few thousand new dicts would walk every
// row made so far again and again.
class GcPause {
 public:
  GcPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

// "{}_mean" and "{}_var" for an attribute name, as new `str` objects.
struct BeliefKeys {
  PyRef mean;
  PyRef var;
};
class BeliefKeyCache {
 public:
  const BeliefKeys* keys(std::string_view name);

 private:
  std::unordered_map<std::string_view, BeliefKeys> keys_;
};

}  // namespace nivorel::python
