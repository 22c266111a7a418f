// Binding call arguments to named parameters and converting them, with
// TypeErrors that name the function and the parameter.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace nivorel::python {

// The parameters of one callable: every one may be given by position or by
// keyword; the first `required` must be given.
struct Params {
  const char* function;  // as named in messages, e.g. "compile", "Evidence.observe_edge"
  std::span<const char* const> names;
  std::size_t required;
};

// Binds the arguments of a fast call (positional `args[0..nargs)`, then one
// value per name of `kwnames`). Fills `out` (one slot per parameter) with
// borrowed references, nullptr for an omitted optional parameter. On a
// missing, surplus, duplicate or unknown argument raises TypeError and
// returns false.
bool bind_fastcall(const Params& params, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::span<PyObject*> out);

// The same for a call made with a tuple and an optional dict (constructors).
bool bind_tuple(const Params& params, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out);

// Conversions of one bound argument (`index` into `params.names`). Each
// raises TypeError naming the parameter and returns nullopt when the value
// has the wrong type.

// The UTF-8 text of a `str`, without copying: the view lives as long as the
// object does.
std::optional<std::string_view> arg_str(const Params& params, std::size_t index, PyObject* value);
// Only True and False (and NumPy booleans); integers are refused.
std::optional<bool> arg_bool(const Params& params, std::size_t index, PyObject* value);
// Anything with a float conversion (float, int, objects with __float__ or __index__).
std::optional<double> arg_float(const Params& params, std::size_t index, PyObject* value);
// An instance of `type` (exactly that type: the module's types take no subclasses).
PyObject* arg_instance(const Params& params, std::size_t index, PyObject* value,
                       PyTypeObject* type);

// The function pointer of a METH_FASTCALL | METH_KEYWORDS entry, in the
// form PyMethodDef stores it.
using FastcallKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fastcall_method(FastcallKeywords function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace nivorel::python
