#include "python/boundary.hpp"

#include <string>

#include "python/messages.hpp"

namespace nivorel::python {

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "%s%s", messages::internal_prefix, e.what());
  } catch (...) {
    PyErr_Format(PyExc_RuntimeError, "%s%s", messages::internal_prefix,
                 messages::unknown_cpp_exception);
  }
}

}  // namespace nivorel::python
