// The module's classes: heap types made from a PyType_Spec whose instances
// hold one C++ value.
#pragma once

#include <Python.h>

#include <new>
#include <type_traits>
#include <utility>

namespace nivorel::python {

// Instance layout: the object header, then the C++ value.
template <class T>
struct Boxed {
  PyObject_HEAD
  T value;
};

template <class T>
T& unbox(PyObject* self) noexcept {
  return reinterpret_cast<Boxed<T>*>(self)->value;
}

// A new instance of `type` holding `value`. The value is built before the
// object is allocated, so a throwing constructor never leaves a half-made
// object behind; moving it in cannot throw.
template <class T>
PyObject* new_boxed(PyTypeObject* type, T&& value) noexcept {
  using V = std::remove_cvref_t<T>;
  static_assert(std::is_nothrow_move_constructible_v<V>);
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  ::new (static_cast<void*>(&unbox<V>(self))) V(std::forward<T>(value));
  return self;
}

// tp_dealloc of a boxed type: destroys the value, frees the object and drops
// the instance's reference to its heap type.
template <class T>
void dealloc_boxed(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  unbox<T>(self).~T();
  type->tp_free(self);
  Py_DECREF(type);
}

// tp_new of the classes Python may not construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// The class name without its module ("Program" for "builtins.Program").
const char* bare_type_name(PyTypeObject* type) noexcept;

// Flags of every class of the module: no subclasses, no instance dict, no
// weak references (none of them asks for either slot), and immutable: Python
// code cannot replace `__new__` or a method, so no instance reaches C++
// without its value having been built.
inline constexpr unsigned int type_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

// One class of the module, defined in one place: its spec (name "builtins.X",
// the boxed layout of T, the flags above, the caller's slots), the type
// object once registered, and new instances.
template <class T>
class HeapClass {
 public:
  constexpr HeapClass(const char* name, PyType_Slot* slots) noexcept
      : spec_{name, static_cast<int>(sizeof(Boxed<T>)), 0, type_flags, slots} {}
  HeapClass(const HeapClass&) = delete;
  HeapClass& operator=(const HeapClass&) = delete;

  // Creates the type object (a new reference) and registers it; called once,
  // while the module is initialised.
  PyObject* make() noexcept {
    PyObject* type = PyType_FromSpec(&spec_);
    if (type != nullptr) type_ = reinterpret_cast<PyTypeObject*>(type);
    return type;
  }
  // The registered type (nullptr before the module is initialised).
  PyTypeObject* type() const noexcept { return type_; }
  // A new instance holding `value`, or nullptr with the Python error set.
  PyObject* new_instance(T value) const noexcept { return new_boxed(type_, std::move(value)); }
  // Whether `object` is an instance (the classes take no subclasses).
  bool is_instance(PyObject* object) const noexcept {
    return type_ != nullptr && Py_IS_TYPE(object, type_);
  }
  static T& value(PyObject* self) noexcept { return unbox<T>(self); }

 private:
  PyType_Spec spec_;
  PyTypeObject* type_ = nullptr;
};

}  // namespace nivorel::python
