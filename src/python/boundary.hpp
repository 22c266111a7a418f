// The last line between C++ and the interpreter: no C++ exception may unwind
// into CPython frames. Every entry point the interpreter calls runs its body
// through `guarded`.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <utility>

namespace nivorel::python {

// Sets the Python exception for the C++ exception being handled.
void set_error_from_current_exception() noexcept;

// Runs `body`; an escaping C++ exception becomes a Python exception
// (MemoryError for std::bad_alloc, RuntimeError otherwise) and `on_error` is
// returned in its place.
template <class R, class F>
R guarded(R on_error, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    set_error_from_current_exception();
    return on_error;
  }
}

template <class F>
PyObject* guarded(F&& body) noexcept {
  return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

}  // namespace nivorel::python
