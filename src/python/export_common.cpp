/*
 * Implements the export caches. Each lookup returns a reference the cache keeps alive, or nullptr
 * with a Python error set. A failed entry is removed so that a later call retries it.
 */
#include "python/export_common.hpp"

#include <bit>
#include <string>

#include "python/convert.hpp"
#include "python/messages.hpp"

namespace nivorel::python {

PyRef import_optional_package(const char* name, const util::Message<0>& missing) {
  PyRef module = PyRef::steal(PyImport_ImportModule(name));
  if (!module) {
    // The import's own error is cleared first, so callers see only the RuntimeError.
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, msg::c_text(missing));
  }
  return module;
}

// The texts viewed as keys live in the graph, which outlives the cache.
PyObject* TextCache::text(std::string_view value) {
  auto [slot, inserted] = texts_.try_emplace(value);
  if (inserted) slot->second = PyRef::steal(py_str(value));
  // Erasing the empty entry matters: left in place, the next call would return nullptr with no
  // error set.
  if (!slot->second) {
    texts_.erase(slot);
    return nullptr;
  }
  return slot->second.get();
}

PyObject* TextCache::id(std::uint32_t value) {
  // Ids at or past dense_ids_ get a new object on every call.
  if (value >= dense_ids_) {
    other_ids_.push_back(PyRef::steal(py_id(value)));
    return other_ids_.back().get();
  }
  if (value >= ids_.size()) ids_.resize(std::size_t{value} + 1);
  PyRef& slot = ids_[value];
  if (!slot) slot = PyRef::steal(py_id(value));
  return slot.get();
}

PyObject* FloatCache::get(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // The top kBits bits of the product pick one of 1024 slots. A colliding value simply replaces
  // the slot's entry.
  Slot& slot = slots_[(bits * 0x9e3779b97f4a7c15ull) >> (64 - kBits)];
  // Checking value is needed because an empty slot's zero bits equal those of 0.0.
  if (slot.value && slot.bits == bits) return slot.value.get();
  PyRef made = PyRef::steal(PyFloat_FromDouble(value));
  if (!made) return nullptr;
  slot.bits = bits;
  slot.value = std::move(made);
  return slot.value.get();
}

const BeliefKeys* BeliefKeyCache::keys(std::string_view name) {
  auto [slot, inserted] = keys_.try_emplace(name);
  if (inserted) {
    slot->second.mean = PyRef::steal(py_str(util::format(msg::mean_key, name)));
    slot->second.var = PyRef::steal(py_str(util::format(msg::var_key, name)));
  }
  // As in text(), a failed pair is dropped so a later call makes it again.
  if (!slot->second.mean || !slot->second.var) {
    keys_.erase(slot);
    return nullptr;
  }
  return &slot->second;
}

}  // namespace nivorel::python
