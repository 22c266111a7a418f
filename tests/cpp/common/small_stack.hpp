// Runs a piece of work on a thread with a small stack, the way Python
// threads and thread pools may call into the module: recursive walks over
// the deepest accepted inputs must fit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace nivorel::testing_support {

// The stack a program at the nesting bound must run on. Unoptimized and
// sanitized builds have frames several times larger: they get more room.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kSmallStack = 256 * 1024;
#else
inline constexpr std::size_t kSmallStack = 16 * 1024 * 1024;
#endif

// Runs `work` on a thread whose stack is `bytes` long and waits for it;
// false when the thread cannot be made. The work may use the test
// framework's EXPECT macros, which report from any thread.
[[nodiscard]] inline bool run_on_small_stack(const std::function<void()>& work,
                                             std::size_t bytes = kSmallStack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// Runs `work` on a thread whose stack is `bytes` long and returns its text
// ("thread not started" when the thread cannot be made).
inline std::string on_small_stack(const std::function<std::string()>& work, std::size_t bytes = kSmallStack) {
  std::string result;
  if (!run_on_small_stack([&] { result = work(); }, bytes)) return "thread not started";
  return result;
}

}  // namespace nivorel::testing_support
