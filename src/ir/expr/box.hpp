// An exclusively owned child value that copies deeply: the intermediate
// form's sub-expressions. Copying a box copies the whole sub-tree, so no two
// values ever share a part.
#pragma once

#include <memory>
#include <utility>

namespace nivorel::expr {

template <class T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  const T& get() const { return *ptr_; }

 private:
  // Never null: a moved-from box is only destroyed or assigned to.
  std::unique_ptr<T> ptr_;
};

}  // namespace nivorel::expr
