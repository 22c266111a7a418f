// Box<T>: an owning pointer with value semantics, for the recursive fields of
// the syntax tree. Copying a Box copies the value it holds (deep copy);
// comparing two Boxes compares the values. A Box is never empty except after
// it was moved from. T may be incomplete where a Box<T> member is declared.
#pragma once

#include <memory>
#include <utility>

namespace nivorel::ast {

template <class T>
class Box {
 public:
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      ptr_.swap(copy.ptr_);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    // Swap first so the old value dies after the new one is in place.
    Box old(std::move(other));
    ptr_.swap(old.ptr_);
    return *this;
  }
  ~Box() = default;

  [[nodiscard]] T& operator*() { return *ptr_; }
  [[nodiscard]] const T& operator*() const { return *ptr_; }
  [[nodiscard]] T* operator->() { return ptr_.get(); }
  [[nodiscard]] const T* operator->() const { return ptr_.get(); }
  [[nodiscard]] T* get() { return ptr_.get(); }
  [[nodiscard]] const T* get() const { return ptr_.get(); }
  // False only for a moved-from Box.
  [[nodiscard]] explicit operator bool() const { return ptr_ != nullptr; }

  // Hands the held value's allocation over (used by iterative teardown).
  [[nodiscard]] std::unique_ptr<T> release_owner() { return std::move(ptr_); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace nivorel::ast
