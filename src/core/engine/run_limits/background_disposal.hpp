// Giving memory back on a background thread. Freeing gigabytes takes the
// kernel a while (about a tenth of a second per gigabyte); a run that has
// been stopped should not make its caller wait for that. What a stopped
// run still has to free is handed to one thread of the process, which
// destroys what it is given, one after another, in the order given.
//
// The thread exists only while there is something to free: the first
// hand-over starts it, and it ends as soon as it finds nothing left, so a
// process that forks once the freeing is done has no thread of the
// module. It is detached and touches nothing that the process's exit
// destroys (its queue is never destroyed; what it frees is the runs' own
// memory). A fork waits until the queue is not being changed; the child
// has no such thread and starts its own on its first hand-over, freeing
// what the parent's queue held then.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::run_limits {

class Disposable {
 public:
  virtual ~Disposable() = default;
};

// The name of the freeing thread, as the system lists the process's threads.
inline constexpr char kThreadName[] = "nivorel-free";

namespace detail {

template <class T>
class Garbage final : public Disposable {
 public:
  explicit Garbage(T&& value) noexcept : value_(std::move(value)) {}

 private:
  T value_;
};

// Queues `garbage` for the background thread; destroys it here when that
// cannot be done (no memory to queue it, no thread to be had).
void enqueue(std::unique_ptr<Disposable> garbage) noexcept;

}  // namespace detail

// Moves `value` out to be destroyed on the background thread; `value` is
// left as a moved-from object. Left as it is, to be destroyed by its owner,
// when there is no memory for the move. `T` must move without throwing.
template <class T>
void dispose_in_background(T& value) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  auto* garbage = new (std::nothrow) detail::Garbage<T>(std::move(value));
  if (garbage != nullptr) detail::enqueue(std::unique_ptr<Disposable>(garbage));
}

// Frees `value` now, or on the background thread once the run has been
// stopped (the value is left moved-from either way).
template <class T>
void release(T& value) noexcept {
  if (detail::state().stopped) {
    dispose_in_background(value);
  } else {
    T gone = std::move(value);
  }
}

// release() at the end of the scope, whichever way it is left.
template <class T>
class ReleaseAtEnd {
 public:
  explicit ReleaseAtEnd(T& value) noexcept : value_(value) {}
  ~ReleaseAtEnd() { release(value_); }
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

 private:
  T& value_;
};

}  // namespace nivorel::engine::run_limits
