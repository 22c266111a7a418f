#include "python/boundary.hpp"

#include <string>
#include <string_view>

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
    PyErr_NoMemory();
  }
}

}  // namespace

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal(e.what());
  } catch (...) {
    raise_internal(msg::unknown_cpp_exception.text);
  }
}

}  // namespace nivorel::python
