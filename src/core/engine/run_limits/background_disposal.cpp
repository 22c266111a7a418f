#include "core/engine/run_limits/background_disposal.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace nivorel::engine::run_limits::detail {
namespace {

struct Disposer {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Disposable>> queue;
  pid_t started_in = 0;  // the process whose thread serves the queue; a fork's child starts its own
};

// Never destroyed: the thread may still wait on it while the process exits.
Disposer& disposer() {
  static Disposer* d = new Disposer;
  return *d;
}

void serve(Disposer& d) {
  for (;;) {
    std::unique_ptr<Disposable> next;
    {
      std::unique_lock lock(d.mutex);
      d.ready.wait(lock, [&d] { return !d.queue.empty(); });
      next = std::move(d.queue.front());
      d.queue.pop_front();
    }
    next.reset();
  }
}

}  // namespace

void enqueue(std::unique_ptr<Disposable> garbage) noexcept {
  Disposer& d = disposer();
  try {
    std::lock_guard lock(d.mutex);
    if (d.started_in != getpid()) {
      std::thread(serve, std::ref(d)).detach();
      d.started_in = getpid();
    }
    d.queue.push_back(std::move(garbage));
  } catch (const std::exception&) {
    return;  // `garbage`, if still here, is destroyed on the way out
  }
  d.ready.notify_one();
}

}  // namespace nivorel::engine::run_limits::detail
