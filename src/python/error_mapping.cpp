#include "python/error_mapping.hpp"

#include <string>
#include <utility>

#include "python/messages.hpp"
#include "python/py_ref.hpp"

namespace nivorel::python {
namespace {

using engine::errors::ExecErrorKind;

struct ErrorRow {
  PyObject* type;
  const util::Message<1>* text;  // the kind's text, taking the engine's message
};

ErrorRow row_for(ExecErrorKind kind) {
  switch (kind) {
    case ExecErrorKind::Parse: return {PyExc_ValueError, &msg::parse_error};
    case ExecErrorKind::Validation: return {PyExc_ValueError, &msg::validation_error};
    case ExecErrorKind::Execution: return {PyExc_RuntimeError, &msg::execution_error};
    case ExecErrorKind::Numerical: return {PyExc_RuntimeError, &msg::numerical_error};
    case ExecErrorKind::Internal: break;
  }
  return {PyExc_RuntimeError, &msg::internal_error};
}

}  // namespace

PyObject* map_exec_error(engine::errors::ExecError error) {
  const ErrorRow row = row_for(error.kind);
  const std::string text = util::format(*row.text, error.message);
  // A syntax error's text holds its source line, which may be the whole
  // source: let it go before Python makes its own copy.
  std::string().swap(error.message);
  // Messages quote names taken from source text, which came from a `str` and
  // so is valid UTF-8; "replace" keeps a stray byte from turning the report
  // into a decoding error.
  PyRef message = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  return PyObject_CallOneArg(row.type, message.get());
}

PyObject* raise_exec_error(engine::errors::ExecError error) {
  PyRef exception = PyRef::steal(map_exec_error(std::move(error)));
  if (exception) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())),
                                 exception.get());
  return nullptr;
}

}  // namespace nivorel::python
