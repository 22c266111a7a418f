// Releasing the interpreter lock around pure C++ work.
#pragma once

#include <Python.h>

#include <utility>

namespace nivorel::python {

// Releases the lock for its lifetime and takes it back on every way out,
// an exception included. Nothing inside may touch a Python object.
class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `work` with the lock released and returns what it returns.
template <class F>
decltype(auto) without_gil(F&& work) {
  GilRelease released;
  return std::forward<F>(work)();
}

}  // namespace nivorel::python
