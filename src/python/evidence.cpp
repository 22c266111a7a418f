#include "python/evidence.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "python/args.hpp"
#include "python/boundary.hpp"
#include "python/convert.hpp"
#include "python/heap_type.hpp"
#include "python/messages.hpp"
#include "python/registrations.hpp"

namespace nivorel::python {
namespace {

constexpr Params<2> new_params{"Evidence", {"name", "model"}, 2};

// The names of an edge's five texts, and of `observe_edge`'s flag after them.
constexpr std::array<const char*, 5> edge_text_names = {"node_type", "src_id", "edge_type",
                                                        "dst_type", "dst_id"};
constexpr std::array<const char*, 6> edge_names = {"node_type", "src_id", "edge_type",
                                                   "dst_type",  "dst_id", "present"};
constexpr std::array<const char*, 4> numeric_names = {"node_type", "node_id", "attr", "value"};

// Runs a mutation of the object's value while holding it exclusively; the
// arguments are converted after the borrow is taken, so a conversion that
// calls back into the object sees it borrowed.
template <class F>
PyObject* mutate(PyObject* self, F&& body) {
  EvidenceValue& evidence = evidence_value(self);
  ExclusiveBorrow borrow(evidence.borrow);
  if (!borrow) return nullptr;
  if (!body(evidence)) return nullptr;
  Py_RETURN_NONE;
}

// The recording calls have two roads, chosen here and nowhere else.
//
// Binding: a call that gives every parameter by position (the common call,
// a loop over columns) reads its arguments in place; any other call binds
// them by name (bind_fastcall), which raises every binding error. A
// positional call of exactly N arguments binds nothing else, so both give
// the same arguments in the same slots, and the positional road raises
// nothing bind_fastcall would.
//
// Conversion, argument by argument in parameter order: an exact `str`
// whose text is ASCII is read in place (its UTF-8 form is its ASCII
// bytes); an exact bool or float is read directly; anything else goes
// through the general conversions of args.hpp, which raise the TypeError
// of a wrong type. Each fast reading gives what the general conversion
// gives for that object, so the roads differ only in cost.
//
// These roads note no tag: they run several times per recording call, the
// module's hottest code, and the Python tests record the same rows through
// every road and compare the graphs built (tests/python/test_evidence.py).
template <std::size_t N>
PyObject* const* bind_observation(const Params<N>& params, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames,
                                  std::array<PyObject*, N>& bound) {
  if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(N)) {
    // A str's kind and text often lie on the cache line after its header
    // (which the caller's reference count has just touched): fetching them
    // all now overlaps those misses instead of waiting for each in turn.
    for (std::size_t i = 0; i < N; ++i) {
      __builtin_prefetch(reinterpret_cast<const char*>(args[i]) + sizeof(PyASCIIObject));
    }
    return args;
  }
  if (!bind_fastcall(params, args, nargs, kwnames, bound)) return nullptr;
  return bound.data();
}

// The text of argument `index` in `out`; false with the TypeError (or the
// encoding error) of a value that is no `str` set.
bool text(const ParamNames& params, std::size_t index, PyObject* value, std::string_view& out) {
  if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) [[likely]] {
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(value)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
    return true;
  }
  const auto converted = arg_str(params, index, value);
  if (!converted) return false;
  out = *converted;
  return true;
}

// The store's number for the text of argument `index`, which fills text
// slot `slot`, in `number`; false as text() fails. Two roads, chosen here:
// the object memoized for the slot gives its number, the same the store
// gave it, as the memo holds the object and a str never changes; it was
// converted before, so it cannot fail, and arguments are still checked,
// and their errors raised, in parameter order. Any other object is
// converted and looked up, out of line.
// (A bool and an out-parameter, not an optional: GCC returns an optional
// of 32 bits through memory written in two parts and read in one, which
// stalls every call.)
[[gnu::noinline]] bool read_text_number(EvidenceValue& evidence, const ParamNames& params,
                                        std::size_t index, TextSlot slot, PyObject* value,
                                        std::uint32_t& number) {
  std::string_view converted;
  if (!text(params, index, value, converted)) return false;
  number = evidence.observations.text_number(converted);
  if (PyUnicode_CheckExact(value)) {
    TextMemo& memo = evidence.texts;
    memo.object[static_cast<std::size_t>(slot)] = PyRef::borrow(value);
    memo.number[static_cast<std::size_t>(slot)] = number;
  }
  return true;
}

inline bool text_number(EvidenceValue& evidence, const ParamNames& params, std::size_t index,
                        TextSlot slot, PyObject* value, std::uint32_t& number) {
  const TextMemo& memo = evidence.texts;
  if (value == memo.object[static_cast<std::size_t>(slot)].get()) [[likely]] {
    number = memo.number[static_cast<std::size_t>(slot)];
    return true;
  }
  return read_text_number(evidence, params, index, slot, value, number);
}

// Reads an edge's texts and labels, arguments 0 to 4, in parameter order,
// into `o`; false with the first argument's error set.
bool edge_args(EvidenceValue& evidence, const ParamNames& params, PyObject* const* bound,
               engine::evidence::RuntimeObservations::Numbered& o) {
  return text_number(evidence, params, 0, TextSlot::NodeType, bound[0], o.type) &&
         text(params, 1, bound[1], o.label) &&
         text_number(evidence, params, 2, TextSlot::EdgeType, bound[2], o.text) &&
         text_number(evidence, params, 3, TextSlot::DstType, bound[3], o.dst_type) &&
         text(params, 4, bound[4], o.dst_label);
}

// The flag of argument `index` in `out`; false with the TypeError set.
bool flag(const ParamNames& params, std::size_t index, PyObject* value, bool& out) {
  if (value == Py_True || value == Py_False) {
    out = value == Py_True;
    return true;
  }
  const auto converted = arg_bool(params, index, value);
  if (!converted) return false;
  out = *converted;
  return true;
}

// The value of argument `index` in `out`; false with the TypeError set.
bool number(const ParamNames& params, std::size_t index, PyObject* value, double& out) {
  if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  const auto converted = arg_float(params, index, value);
  if (!converted) return false;
  out = *converted;
  return true;
}

// The three edge methods whose mode is fixed by the method.
template <ast::EvidenceMode Mode>
PyObject* observe_mode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, const Params<5>& params) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 5> slots{};
    PyObject* const* bound = bind_observation(params, args, nargs, kwnames, slots);
    if (bound == nullptr) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      engine::evidence::RuntimeObservations::Numbered edge;
      if (!edge_args(evidence, params, bound, edge)) return false;
      evidence.observations.add_edge(edge, Mode);
      return true;
    });
  });
}

constexpr Params<5> chosen_params{"Evidence.observe_edge_chosen", edge_text_names, 5};
constexpr Params<5> unchosen_params{"Evidence.observe_edge_unchosen", edge_text_names, 5};
constexpr Params<5> forced_params{"Evidence.observe_edge_forced_choice", edge_text_names, 5};
constexpr Params<6> edge_params{"Evidence.observe_edge", edge_names, 6};
constexpr Params<4> numeric_params{"Evidence.observe_numeric", numeric_names, 4};

PyObject* observe_edge_chosen(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return observe_mode<ast::EvidenceMode::Chosen>(self, args, nargs, kwnames, chosen_params);
}

PyObject* observe_edge_unchosen(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  return observe_mode<ast::EvidenceMode::Unchosen>(self, args, nargs, kwnames, unchosen_params);
}

PyObject* observe_edge_forced_choice(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  return observe_mode<ast::EvidenceMode::ForcedChoice>(self, args, nargs, kwnames,
                                                       forced_params);
}

PyObject* observe_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 6> slots{};
    PyObject* const* bound = bind_observation(edge_params, args, nargs, kwnames, slots);
    if (bound == nullptr) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      engine::evidence::RuntimeObservations::Numbered edge;
      if (!edge_args(evidence, edge_params, bound, edge)) return false;
      bool present = false;
      if (!flag(edge_params, 5, bound[5], present)) return false;
      evidence.observations.add_edge(edge, present ? ast::EvidenceMode::Present
                                                   : ast::EvidenceMode::Absent);
      return true;
    });
  });
}

PyObject* observe_numeric(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 4> slots{};
    PyObject* const* bound = bind_observation(numeric_params, args, nargs, kwnames, slots);
    if (bound == nullptr) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      engine::evidence::RuntimeObservations::Numbered node;
      if (!text_number(evidence, numeric_params, 0, TextSlot::NodeType, bound[0], node.type)) {
        return false;
      }
      if (!text(numeric_params, 1, bound[1], node.label)) return false;
      if (!text_number(evidence, numeric_params, 2, TextSlot::Attribute, bound[2], node.text)) {
        return false;
      }
      if (!number(numeric_params, 3, bound[3], node.value)) return false;
      evidence.observations.add_attribute(node);
      return true;
    });
  });
}

PyObject* clear(PyObject* self, PyObject*) {
  return guarded([&] {
    return mutate(self, [](EvidenceValue& evidence) {
      evidence.observations.clear();  // keeps the storage for the next recording
      return true;
    });
  });
}

PyObject* get_name(PyObject* self, void*) {
  EvidenceValue& evidence = evidence_value(self);
  SharedBorrow borrow(evidence.borrow);
  if (!borrow) return nullptr;
  return py_str(evidence.name);
}

PyObject* get_model(PyObject* self, void*) {
  EvidenceValue& evidence = evidence_value(self);
  SharedBorrow borrow(evidence.borrow);
  if (!borrow) return nullptr;
  return py_str(evidence.model);
}

PyObject* evidence_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> bound{};
    if (!bind_tuple(new_params, args, kwargs, bound)) return nullptr;
    const auto name = arg_str(new_params, 0, bound[0]);
    if (!name) return nullptr;
    const auto model = arg_str(new_params, 1, bound[1]);
    if (!model) return nullptr;
    return new_boxed(type, EvidenceValue{std::string(*name), std::string(*model), {}, {}, {}});
  });
}

PyMethodDef methods[] = {
    {"observe_edge", fastcall_method(observe_edge), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::observe_edge_doc)},
    {"observe_edge_chosen", fastcall_method(observe_edge_chosen), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::observe_edge_chosen_doc)},
    {"observe_edge_unchosen", fastcall_method(observe_edge_unchosen), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::observe_edge_unchosen_doc)},
    {"observe_edge_forced_choice", fastcall_method(observe_edge_forced_choice),
     METH_FASTCALL | METH_KEYWORDS, msg::c_text(msg::observe_edge_forced_choice_doc)},
    {"observe_numeric", fastcall_method(observe_numeric), METH_FASTCALL | METH_KEYWORDS,
     msg::c_text(msg::observe_numeric_doc)},
    {"clear", clear, METH_NOARGS, msg::c_text(msg::clear_doc)},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"name", get_name, nullptr, nullptr, nullptr},
    {"model", get_model, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(msg::c_text(msg::evidence_doc))},
    {Py_tp_new, reinterpret_cast<void*>(evidence_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<EvidenceValue>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

HeapClass<EvidenceValue> evidence_class{"builtins.Evidence", slots};

}  // namespace

PyTypeObject* evidence_type() noexcept { return evidence_class.type(); }

EvidenceValue& evidence_value(PyObject* self) noexcept { return evidence_class.value(self); }

PyObject* make_evidence_type(PyObject*) {
  return evidence_class.make();
}

}  // namespace nivorel::python
