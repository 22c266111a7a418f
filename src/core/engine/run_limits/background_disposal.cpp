#include "core/engine/run_limits/background_disposal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace nivorel::engine::run_limits::detail {
namespace {

struct Disposer {
  std::mutex mutex;
  std::deque<std::unique_ptr<Disposable>> queue;
  // The process whose thread serves the queue now, 0 when none does: a
  // fork's child has no thread whatever its parent had.
  pid_t served_in = 0;
};

// The queue, once made; never destroyed: the thread may still be freeing
// while the process exits.
std::atomic<Disposer*> g_disposer{nullptr};

// A fork happens with the queue's lock held by the forking thread, so the
// child never inherits it locked by a thread it does not have. (Registered
// only once the queue exists.)
void lock_for_fork() { g_disposer.load(std::memory_order_acquire)->mutex.lock(); }
void unlock_after_fork() { g_disposer.load(std::memory_order_acquire)->mutex.unlock(); }

Disposer& disposer() {
  static Disposer* d = [] {
    auto* made = new Disposer;
    g_disposer.store(made, std::memory_order_release);
    // A failure to register leaves forks unguarded, as they are before the
    // first hand-over.
    (void)pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
    return made;
  }();
  return *d;
}

// Frees what is queued, in order, until nothing is left; then the thread
// ends. The lock is held only to take an item or to find the queue empty.
void serve(Disposer& d) {
  // Named, so that a look at the process's threads tells it apart.
  (void)pthread_setname_np(pthread_self(), kThreadName);
  for (;;) {
    std::unique_ptr<Disposable> next;
    {
      std::lock_guard lock(d.mutex);
      if (d.queue.empty()) {
        d.served_in = 0;
        return;
      }
      next = std::move(d.queue.front());
      d.queue.pop_front();
    }
    next.reset();
  }
}

}  // namespace

void enqueue(std::unique_ptr<Disposable> garbage) noexcept {
  Disposer& d = disposer();
  // What no thread can be started to free: freed here, after the lock is
  // given back (this item and, in a fork's child, what the parent had left).
  std::deque<std::unique_ptr<Disposable>> unserved;
  try {
    std::lock_guard lock(d.mutex);
    d.queue.push_back(std::move(garbage));
    const pid_t self = getpid();
    if (d.served_in == self) return;  // the serving thread will find it
    try {
      std::thread(serve, std::ref(d)).detach();
      d.served_in = self;
    } catch (const std::exception&) {
      unserved.swap(d.queue);
    }
  } catch (const std::exception&) {
    // No memory to queue it: `garbage`, if still here, is destroyed on the
    // way out.
  }
}

}  // namespace nivorel::engine::run_limits::detail
