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

// The five texts naming an edge: source type and label, edge type,
// destination type and label.
std::optional<std::array<std::string_view, 5>> edge_texts(const ParamNames& params,
                                                          std::span<PyObject* const> bound) {
  std::array<std::string_view, 5> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto text = arg_str(params, i, bound[i]);
    if (!text) return std::nullopt;
    texts[i] = *text;
  }
  return texts;
}

ast::ObserveStmt edge_observation(const std::array<std::string_view, 5>& texts,
                                  ast::EvidenceMode mode) {
  return ast::ObserveStmt::Edge{
      std::string(texts[2]),
      ast::NodeRef{std::string(texts[0]), std::string(texts[1])},
      ast::NodeRef{std::string(texts[3]), std::string(texts[4])},
      mode,
  };
}

// The three edge methods whose mode is fixed by the method.
template <ast::EvidenceMode Mode>
PyObject* observe_mode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, const Params<5>& params) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 5> bound{};
    if (!bind_fastcall(params, args, nargs, kwnames, bound)) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      const auto texts = edge_texts(params, bound);
      if (!texts) return false;
      evidence.observations.push_back(edge_observation(*texts, Mode));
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
    std::array<PyObject*, 6> bound{};
    if (!bind_fastcall(edge_params, args, nargs, kwnames, bound)) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      const auto texts = edge_texts(edge_params, bound);
      if (!texts) return false;
      const auto present = arg_bool(edge_params, 5, bound[5]);
      if (!present) return false;
      evidence.observations.push_back(edge_observation(
          *texts, *present ? ast::EvidenceMode::Present : ast::EvidenceMode::Absent));
      return true;
    });
  });
}

PyObject* observe_numeric(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, 4> bound{};
    if (!bind_fastcall(numeric_params, args, nargs, kwnames, bound)) return nullptr;
    return mutate(self, [&](EvidenceValue& evidence) {
      const auto node_type = arg_str(numeric_params, 0, bound[0]);
      if (!node_type) return false;
      const auto node_id = arg_str(numeric_params, 1, bound[1]);
      if (!node_id) return false;
      const auto attr = arg_str(numeric_params, 2, bound[2]);
      if (!attr) return false;
      const auto value = arg_float(numeric_params, 3, bound[3]);
      if (!value) return false;
      evidence.observations.push_back(ast::ObserveStmt::Attribute{
          ast::NodeRef{std::string(*node_type), std::string(*node_id)},
          std::string(*attr),
          *value,
          std::nullopt,
      });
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
    return new_boxed(type, EvidenceValue{std::string(*name), std::string(*model), {}, {}});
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
