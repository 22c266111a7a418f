// Binding call arguments to named parameters and converting them, with
// TypeErrors that name the function and the parameter.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace nivorel::python {

// The parameters of one callable, as the conversions below name them in
// messages: every one may be given by position or by keyword; the first
// `required` must be given.
struct ParamNames {
  const char* function;  // as named in messages, e.g. "compile", "Evidence.observe_edge"
  std::span<const char* const> names;
  std::size_t required;
};

// A parameter list of N names. Binding fills a std::array of exactly N
// slots, so a list and the caller's array cannot disagree in size.
template <std::size_t N>
struct Params {
  const char* function;
  std::array<const char*, N> names;
  std::size_t required;

  consteval Params(const char* f, std::array<const char*, N> n, std::size_t r)
      : function(f), names(n), required(r) {
    if (r > N) throw "more required parameters than parameters";
  }
  operator ParamNames() const noexcept { return {function, names, required}; }  // NOLINT
};

namespace args_detail {
bool bind_fastcall(const ParamNames& params, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::span<PyObject*> out);
bool bind_tuple(const ParamNames& params, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out);
}  // namespace args_detail

// Binds the arguments of a fast call (positional `args[0..nargs)`, then one
// value per name of `kwnames`). Fills `out` (one slot per parameter) with
// borrowed references, nullptr for an omitted optional parameter. On a
// missing, surplus, duplicate or unknown argument raises TypeError and
// returns false.
template <std::size_t N>
bool bind_fastcall(const Params<N>& params, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::array<PyObject*, N>& out) {
  return args_detail::bind_fastcall(params, args, nargs, kwnames, out);
}

// The same for a call made with a tuple and an optional dict (constructors).
template <std::size_t N>
bool bind_tuple(const Params<N>& params, PyObject* args, PyObject* kwargs,
                std::array<PyObject*, N>& out) {
  return args_detail::bind_tuple(params, args, kwargs, out);
}

// Conversions of one bound argument (`index` into `params.names`). Each
// raises TypeError naming the parameter and returns nullopt when the value
// has the wrong type.

// The UTF-8 text of a `str`, without copying: the view lives as long as the
// object does.
std::optional<std::string_view> arg_str(const ParamNames& params, std::size_t index, PyObject* value);
// Only True and False (and NumPy booleans); integers are refused.
std::optional<bool> arg_bool(const ParamNames& params, std::size_t index, PyObject* value);
// Anything with a float conversion (float, int, objects with __float__ or __index__).
std::optional<double> arg_float(const ParamNames& params, std::size_t index, PyObject* value);
// A `str`, or None (also for an omitted parameter, `value` nullptr): the
// outer optional is empty on a type error, the inner one for None.
std::optional<std::optional<std::string_view>> arg_optional_str(const ParamNames& params,
                                                                std::size_t index, PyObject* value);
// A float conversion, or `fallback` for None or an omitted parameter.
std::optional<double> arg_optional_float(const ParamNames& params, std::size_t index,
                                         PyObject* value, double fallback);
// An instance of `type` (exactly that type: the module's types take no subclasses).
PyObject* arg_instance(const ParamNames& params, std::size_t index, PyObject* value,
                       PyTypeObject* type);

// The function pointer of a METH_FASTCALL | METH_KEYWORDS entry, in the
// form PyMethodDef stores it.
using FastcallKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fastcall_method(FastcallKeywords function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace nivorel::python
