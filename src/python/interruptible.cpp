#include "python/interruptible.hpp"

#include "python/py_ref.hpp"

namespace nivorel::python {
namespace {

// Whether the caller runs on the interpreter's main thread (the one that
// runs signal handlers), in the main interpreter. False with the Python
// error set when asking fails: asking runs Python code, where a signal
// that came just before the run is handled and may raise.
bool on_main_thread() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
  PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  PyRef main = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr))
                         : PyRef();
  PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
  if (!ident) return false;
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  return !PyErr_Occurred() && id == PyThread_get_thread_ident();
}

}  // namespace

SignalCheck::SignalCheck() {
  if (!on_main_thread()) return;
  thread_ = PyThreadState_Get();
  // A short run never takes the lock back.
  next_ = std::chrono::steady_clock::now() + kSignalPeriod;
}

SignalCheck::~SignalCheck() { Py_XDECREF(raised_); }

engine::run_limits::Limits SignalCheck::limits() {
  engine::run_limits::Limits limits;
  if (thread_ != nullptr) limits.stop = {&SignalCheck::ask, this};
  return limits;
}

bool SignalCheck::ask(void* self) {
  auto& check = *static_cast<SignalCheck*>(self);
  if (check.raised_ != nullptr) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < check.next_) return false;
  check.next_ = now + kSignalPeriod;
  // Only a caller that released the lock may take it back: engine code
  // reached while this thread holds it (a signal handler running a flow)
  // is not checked here, since restoring the thread state again would
  // deadlock.
  if (PyThreadState_GetUnchecked() != nullptr) return false;
  // The run's thread released the lock with this thread state; it takes it
  // back the same way, and releases it again as it was.
  take_gil_back(check.thread_);
  if (PyErr_CheckSignals() < 0) check.raised_ = PyErr_GetRaisedException();
  PyEval_SaveThread();
  return check.raised_ != nullptr;
}

bool SignalCheck::raise_pending() {
  if (raised_ == nullptr) return false;
  PyErr_SetRaisedException(raised_);  // takes the reference
  raised_ = nullptr;
  return true;
}

}  // namespace nivorel::python
