/*
 * Binds the positional and keyword arguments of a Python call to a fixed list of named parameters,
 * then converts the bound values, raising TypeError with texts from the message table. Both
 * binders clear the output slots, copy positional arguments in order, and bind each keyword
 * through one shared helper. They check required parameters last, so a missing argument is
 * reported only after every given argument has bound. The converters take these borrowed
 * references and signal failure by an empty optional or nullptr, with a Python error set.
 */
#include "python/args.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "python/messages.hpp"
#include "python/py_ref.hpp"

namespace nivorel::python {
namespace {


// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names take the pair separator. With more names, only the separator before the last name
    // differs: for a, b, c, i=1 uses names_separator and i=2 uses names_last_separator.
    if (i > 0) {
      const util::Message<0>& sep = names.size() == 2 ? msg::names_pair_separator
                                    : i + 1 == names.size() ? msg::names_last_separator
                                                            : msg::names_separator;
      util::format_to(text, sep);
    }
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

bool too_many_positional(const ParamNames& params, Py_ssize_t given) {
  const std::size_t most = params.names.size();
  // Shows a range when some parameters are optional, else the single count. For 1 required of 3,
  // the range message gets 1 and 3; for 2 of 2, it is just "2".
  const std::string takes = params.required != most
                                ? util::format(msg::positional_range, params.required, most)
                                : std::to_string(most);
  PyErr_Format(PyExc_TypeError, msg::too_many_positional, params.function, takes.c_str(),
               most == 1 ? "" : msg::c_text(msg::plural_ending), given,
               msg::c_text(given == 1 ? msg::was_given : msg::were_given));
  // Always false, so binders can return this call directly as their failure.
  return false;
}

// Binds one keyword argument by exact name.
bool bind_keyword(const ParamNames& params, PyObject* name, PyObject* value, std::size_t npositional,
                  std::span<PyObject*> out) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, msg::keywords_must_be_str, params.function);
    return false;
  }
  for (std::size_t i = 0; i < params.names.size(); ++i) {
    // Only a result of 1 means the names are equal. Any other result moves on to the next
    // parameter.
    if (PyUnicode_EqualToUTF8(name, params.names[i]) != 1) continue;
    // A keyword naming a slot already filled, by position or by an earlier keyword, is a
    // duplicate. For example, f(1, label=2) fails when `label` is the first parameter.
    if (i < npositional || out[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, msg::duplicate_argument, params.function,
                   params.names[i]);
      return false;
    }
    out[i] = value;
    return true;
  }
  // No parameter matched. The name object itself is formatted into the message.
  PyErr_Format(PyExc_TypeError, msg::unexpected_keyword, params.function, name);
  return false;
}

bool check_required(const ParamNames& params, std::span<PyObject*> out) {
  std::vector<const char*> missing;
  // Only the first `required` slots are checked. Every missing name is collected so one error
  // lists them all.
  for (std::size_t i = 0; i < params.required; ++i) {
    if (out[i] == nullptr) missing.push_back(params.names[i]);
  }
  if (missing.empty()) return true;
  PyErr_Format(PyExc_TypeError, msg::missing_arguments, params.function, missing.size(),
               missing.size() == 1 ? "" : msg::c_text(msg::plural_ending),
               quoted_list(missing).c_str());
  return false;
}

bool wrong_type(const ParamNames& params, std::size_t index, const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, msg::wrong_type, params.function, params.names[index],
               expected, value);
  return false;
}

// NumPy's boolean scalar. NumPy is never imported here: when it has not been
// loaded, no value can be one of its booleans. When it has, the value's type
// must be NumPy's own boolean type (`numpy.bool_`, named "numpy.bool" since
// NumPy 2), compared by identity, so an unrelated class of the same name is
// refused.
bool is_numpy_bool(PyObject* value) {
  // PyImport_GetModule only looks among modules already loaded and does not import. A failed name
  // or a module that is not loaded clears any error and answers false.
  PyRef module_name = PyRef::steal(PyUnicode_FromString("numpy"));
  PyRef numpy = module_name ? PyRef::steal(PyImport_GetModule(module_name.get())) : PyRef();
  if (!numpy) {
    PyErr_Clear();
    return false;
  }
  // `bool_` is looked up on every call; nothing is cached between calls.
  PyRef bool_type = PyRef::steal(PyObject_GetAttrString(numpy.get(), "bool_"));
  if (!bool_type) {
    PyErr_Clear();
    return false;
  }
  return reinterpret_cast<PyObject*>(Py_TYPE(value)) == bool_type.get();
}

}  // namespace

bool args_detail::bind_fastcall(const ParamNames& params, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::span<PyObject*> out) {
  // Slots are cleared first, so unbound parameters read as nullptr even after an early failure.
  std::fill(out.begin(), out.end(), nullptr);
  // Surplus positionals are counted before anything is bound, so they are reported whatever the
  // keywords are.
  if (static_cast<std::size_t>(nargs) > params.names.size()) {
    return too_many_positional(params, nargs);
  }
  const auto npositional = static_cast<std::size_t>(nargs);
  for (std::size_t i = 0; i < npositional; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    // In a fast call the keyword values follow the positional ones in `args`, one per entry of
    // `kwnames`, hence index nargs + k.
    if (!bind_keyword(params, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], npositional, out)) {
      return false;
    }
  }
  return check_required(params, out);
}

bool args_detail::bind_tuple(const ParamNames& params, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out) {
  std::fill(out.begin(), out.end(), nullptr);
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<std::size_t>(nargs) > params.names.size()) {
    return too_many_positional(params, nargs);
  }
  const auto npositional = static_cast<std::size_t>(nargs);
  for (std::size_t i = 0; i < npositional; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next yields borrowed name and value. Binding stops at the first keyword that fails.
    while (PyDict_Next(kwargs, &pos, &name, &value)) {
      if (!bind_keyword(params, name, value, npositional, out)) return false;
    }
  }
  return check_required(params, out);
}

std::optional<std::string_view> arg_str(const ParamNames& params, std::size_t index,
                                        PyObject* value) {
  if (!PyUnicode_Check(value)) {
    wrong_type(params, index, "str", value);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return std::nullopt;  // lone surrogates: UnicodeEncodeError
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<bool> arg_bool(const ParamNames& params, std::size_t index, PyObject* value) {
  // Only the two bool singletons pass here. An int such as 1 falls through to the NumPy check and
  // then to the type error.
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_bool(value)) {
    const int truth = PyObject_IsTrue(value);
    // PyObject_IsTrue returns -1 on failure and leaves its error set for the caller.
    if (truth < 0) return std::nullopt;
    return truth == 1;
  }
  wrong_type(params, index, "bool", value);
  return std::nullopt;
}

std::optional<double> arg_float(const ParamNames& params, std::size_t index, PyObject* value) {
  // Exact floats skip the conversion call. Subclasses and other types go through PyFloat_AsDouble.
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  const double result = PyFloat_AsDouble(value);
  // -1.0 is also a valid result, so it means failure only when an error is set.
  if (result == -1.0 && PyErr_Occurred()) {
    // Only a type mismatch is reported as such; an overflowing int or an
    // error raised by the object's own conversion is passed on unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      wrong_type(params, index, "float", value);
    }
    return std::nullopt;
  }
  return result;
}

std::optional<std::optional<std::string_view>> arg_optional_str(const ParamNames& params,
                                                                std::size_t index, PyObject* value) {
  // An omitted (nullptr) value and None both give an engaged outer optional holding an empty inner
  // one.
  if (value == nullptr || value == Py_None) return std::optional<std::string_view>();
  const auto text = arg_str(params, index, value);
  if (!text) return std::nullopt;
  return std::optional<std::string_view>(*text);
}

std::optional<double> arg_optional_float(const ParamNames& params, std::size_t index,
                                         PyObject* value, double fallback) {
  if (value == nullptr || value == Py_None) return fallback;
  return arg_float(params, index, value);
}

PyObject* arg_instance(const ParamNames& params, std::size_t index, PyObject* value,
                       PyTypeObject* type) {
  // The type must match exactly. For the message, any dotted prefix is dropped, so a type named
  // m.T is reported as T.
  if (Py_IS_TYPE(value, type)) return value;
  const char* name = type->tp_name;
  if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
  wrong_type(params, index, name, value);
  return nullptr;
}

}  // namespace nivorel::python
