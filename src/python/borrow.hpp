// Borrow tracking for objects that Python can change while a call that
// released the interpreter lock still reads them: readers share the object,
// a mutation needs it alone. Flags are read and changed only with the lock
// held, so a plain counter suffices.
#pragma once

#include <Python.h>

#include "python/messages.hpp"

namespace nivorel::python {

class BorrowFlag {
 public:
  bool try_share() noexcept {
    if (state_ < 0) return false;
    ++state_;
    return true;
  }
  void end_share() noexcept { --state_; }
  bool try_take() noexcept {
    if (state_ != 0) return false;
    state_ = -1;
    return true;
  }
  void end_take() noexcept { state_ = 0; }

 private:
  long state_ = 0;  // > 0: number of shared borrows; -1: one exclusive borrow
};

// A shared borrow for the guard's lifetime. When the object is being
// mutated, RuntimeError is set and the guard converts to false.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) noexcept
      : flag_(flag.try_share() ? &flag : nullptr) {
    if (flag_ == nullptr) PyErr_SetString(PyExc_RuntimeError, msg::c_text(msg::already_mutably_borrowed));
  }
  ~SharedBorrow() {
    if (flag_ != nullptr) flag_->end_share();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  explicit operator bool() const noexcept { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

// An exclusive borrow for the guard's lifetime. When the object is borrowed
// in any way, RuntimeError "Already borrowed" is set and the guard converts
// to false.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) noexcept : flag_(flag.try_take() ? &flag : nullptr) {
    if (flag_ == nullptr) PyErr_SetString(PyExc_RuntimeError, msg::c_text(msg::already_borrowed));
  }
  ~ExclusiveBorrow() {
    if (flag_ != nullptr) flag_->end_take();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  explicit operator bool() const noexcept { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_;
};

}  // namespace nivorel::python
