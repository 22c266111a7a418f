// The last line between C++ and the interpreter: no C++ exception may unwind
// into CPython frames. Every entry point the interpreter calls runs its body
// through `guarded`.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <new>
#include <utility>

namespace nivorel::python {

// Sets the Python exception for the C++ exception being handled.
void set_error_from_current_exception() noexcept;

// Runs `body`; an escaping C++ exception becomes a Python exception
// (MemoryError for std::bad_alloc, RuntimeError otherwise) and `on_error` is
// returned in its place.
//
// Not noexcept: a thread that the interpreter ends while it takes the lock
// back (gil.hpp) unwinds through here, and a noexcept frame would turn that
// unwind into std::terminate. That unwind carries no C++ object, so its
// handler binds a reference to none, as the C++ runtime intends: the
// sanitizer's null check is off here for that reason alone.
template <class R, class F>
[[gnu::no_sanitize("null")]] R guarded(R on_error, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return on_error;
  }
}

template <class F>
PyObject* guarded(F&& body) {
  return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

}  // namespace nivorel::python
