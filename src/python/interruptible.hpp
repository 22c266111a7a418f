// Engine runs that Ctrl-C can stop.
//
// Python runs its signal handlers on the main thread of the main
// interpreter, between bytecodes; while the engine works with the lock
// released, nothing there runs them. A run called from that thread hands the
// engine a stop check (engine::run_limits): now and then, at most every
// kSignalPeriod, the check takes the lock back, lets Python run its pending
// signal handlers, and releases it again. When a handler raises (SIGINT's
// default raises KeyboardInterrupt) the check says stop, the engine unwinds
// without a result, and the run raises that exception. Runs called from
// other threads get no check and never take the lock back.
#pragma once

#include <Python.h>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/engine/run_limits/run_limits.hpp"
#include "python/gil.hpp"

namespace nivorel::python {

// Taking the lock back waits for other Python threads that hold it (up to
// the interpreter's switch interval, 5 ms by default): at most every 100 ms
// costs such a run at most a few percent, and answers Ctrl-C at once to a
// person's eye.
inline constexpr std::chrono::milliseconds kSignalPeriod{100};

class SignalCheck {
 public:
  // With the lock held: watches when called from the main thread of the
  // main interpreter. Leaves a Python error set when it cannot tell.
  SignalCheck();
  ~SignalCheck();
  SignalCheck(const SignalCheck&) = delete;
  SignalCheck& operator=(const SignalCheck&) = delete;

  // The limits of a run that this check may stop (none when not watching).
  engine::run_limits::Limits limits();
  // With the lock held, after the run: when a signal handler raised during
  // it, sets that exception again and returns true.
  [[nodiscard]] bool raise_pending();

 private:
  static bool ask(void* self);

  PyThreadState* thread_ = nullptr;  // set when watching
  std::chrono::steady_clock::time_point next_;
  PyObject* raised_ = nullptr;
};

// Runs `work` with the lock released, stoppable by a signal handler that
// raises. Returns what `work` returns, or nothing with the handler's
// exception set: whatever the engine returned then is dropped (nothing
// either, and `work` does not run, when finding the thread failed).
template <class F>
std::optional<std::invoke_result_t<F>> without_gil_interruptible(F&& work) {
  SignalCheck check;
  if (PyErr_Occurred()) return std::nullopt;
  const engine::run_limits::Limits limits = check.limits();
  std::optional<std::invoke_result_t<F>> out(without_gil([&] {
    const engine::run_limits::ScopedLimits scope(limits);
    return std::forward<F>(work)();
  }));
  if (check.raise_pending()) return std::nullopt;
  return out;
}

}  // namespace nivorel::python
