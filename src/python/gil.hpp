// Releasing the interpreter lock around pure C++ work.
//
// Taking the lock back is an explicit call, never a destructor: once the
// interpreter is finalizing, CPython 3.13 ends any other thread that asks
// for the lock with pthread_exit, whose forced unwind (abi::__forced_unwind)
// terminates the process when it meets a noexcept frame, and a destructor is
// one unless declared otherwise. So a daemon thread that comes back from a
// run while the program exits does not take the lock: it waits for the
// process to end, as the interpreter's own threads do in later versions.
// Should finalization begin between that check and the call, the forced
// unwind passes through these frames, which are not noexcept and catch it
// only to rethrow.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace nivorel::python {

// Waits until the process ends; never returns.
[[noreturn]] void park_thread_forever();

// Takes the lock back with the state PyEval_SaveThread returned; parks the
// thread instead once the interpreter is finalizing.
inline void take_gil_back(PyThreadState* state) {
  if (Py_IsFinalizing()) park_thread_forever();
  PyEval_RestoreThread(state);
}

// Runs `work` with the lock released and returns what it returns; an
// exception of `work` is rethrown once the lock is back. Nothing inside may
// touch a Python object.
// (The forced unwind's handler binds a reference to no object, by design:
// see guarded in boundary.hpp.)
template <class F>
[[gnu::no_sanitize("null")]] std::invoke_result_t<F> without_gil(F&& work) {
  using R = std::invoke_result_t<F>;
  PyThreadState* state = PyEval_SaveThread();
  std::exception_ptr failed;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(work)();
      out.emplace(true);
    } else {
      out.emplace(std::forward<F>(work)());
    }
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: let it go
  } catch (...) {
    failed = std::current_exception();
  }
  take_gil_back(state);
  if (failed) std::rethrow_exception(failed);
  if constexpr (!std::is_void_v<R>) return std::move(*out);
}

}  // namespace nivorel::python
