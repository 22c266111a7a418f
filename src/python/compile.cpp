// `compile(source)`: source text to a checked, shared program.
#include <array>
#include <utility>

#include "core/compile.hpp"
#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/error_mapping.hpp"
#include "python/gil.hpp"
#include "python/messages.hpp"
#include "python/program.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

constexpr Params<1> compile_params{"compile", {"source"}, 1};

PyObject* compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(compile_params, args, nargs, kwnames, bound)) return nullptr;
    // The view reads the str's own UTF-8 buffer, which the caller keeps
    // alive for the whole call, also while the lock is released.
    const auto source = arg_str(compile_params, 0, bound[0]);
    if (!source) return nullptr;
    auto compiled = without_gil([&] { return compile_program(*source); });
    if (!compiled) return raise_exec_error(std::move(compiled.error()));
    return new_program(std::move(*compiled));
  });
}

PyMethodDef compile_def = {
    "compile", fastcall_method(compile),
    METH_FASTCALL | METH_KEYWORDS, msg::c_text(msg::compile_doc)};

}  // namespace

PyObject* make_compile_function(PyObject* module) {
  return new_module_function(&compile_def, module);
}

}  // namespace nivorel::python
