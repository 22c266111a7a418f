#include "python/boundary.hpp"

#include <string>
#include <string_view>

#include "core/engine/run_limits/building.hpp"
#include "python/messages.hpp"

namespace nivorel::python {

namespace {

// Raises RuntimeError with the internal-error text around `what`. "%s" lets
// CPython decode the text leniently: an exception's text may be any bytes.
void raise_internal(std::string_view what) noexcept {
  try {
    const std::string text = util::format(msg::internal_error, what);
    PyErr_Format(PyExc_RuntimeError, "%s", text.c_str());
  } catch (...) {
    PyErr_SetString(PyExc_MemoryError, msg::c_text(msg::out_of_memory));
  }
}

// Raises MemoryError naming what was being built: the memory of the work
// that failed is free again by now, so the text can be made.
void raise_memory_error() noexcept {
  try {
    const std::string subject = engine::run_limits::take_unwound_building();
    const std::string text = subject.empty() ? util::format(msg::out_of_memory)
                                             : util::format(msg::out_of_memory_while, subject);
    PyErr_Format(PyExc_MemoryError, "%s", text.c_str());
  } catch (...) {
    PyErr_SetString(PyExc_MemoryError, msg::c_text(msg::out_of_memory));
  }
}

}  // namespace

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    raise_memory_error();
    return;
  } catch (const std::exception& e) {
    raise_internal(e.what());
  } catch (...) {
    raise_internal(msg::unknown_cpp_exception.text);
  }
  // What an exception of another kind unwound is of no use.
  engine::run_limits::forget_unwound_building();
}

}  // namespace nivorel::python
