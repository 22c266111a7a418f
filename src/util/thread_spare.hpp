// A buffer handed from one user on a thread to the next, so that a loop run
// again and again (the passes of a rule applied many times in a flow)
// writes into pages the last run touched instead of having fresh ones
// mapped and zeroed by the kernel each time.
//
// Each thread holds at most one spare per Tag. A user takes it (empty when
// none is held, or when the one held is more than twice what the user says
// it needs, so that a thread never keeps much more than its latest use) and
// gives its buffer back when done; a buffer larger than the tag's cap is
// freed instead of kept, as is the smaller of two given back. The owner of
// a run (a flow run) frees every spare of its thread when it ends
// (release_thread_spares), so nothing is held between runs.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace nivorel::util {

namespace detail {

// This thread's spares' release functions, each added on its first use.
inline std::vector<void (*)()>& thread_spare_releases() {
  thread_local std::vector<void (*)()> releases;
  return releases;
}

}  // namespace detail

// Frees every spare this thread holds.
inline void release_thread_spares() {
  for (void (*release)() : detail::thread_spare_releases()) release();
}

// Tag: a type naming the use, with `using Buffer = ...;` (a container with
// capacity(), clear() and default construction) and
// `static constexpr std::size_t kCapBytes`, the most a kept spare may hold.
template <class Tag>
class ThreadSpare {
 public:
  using Buffer = typename Tag::Buffer;

  // The spare, if one is held and holds at most twice `needed` elements.
  static Buffer take(std::size_t needed) {
    Buffer out = std::move(slot());
    slot() = Buffer();
    if (out.capacity() / 2 > needed) out = Buffer();
    return out;
  }

  // Keeps `buffer` (emptied) as the spare unless it holds more than the
  // cap or no more than the spare already held (two users at once: the
  // larger buffer stays).
  static void give(Buffer buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity * sizeof(typename Buffer::value_type) > Tag::kCapBytes || capacity <= slot().capacity()) return;
    buffer.clear();
    slot() = std::move(buffer);
  }

 private:
  static Buffer& slot() {
    thread_local Buffer spare;
    thread_local const bool registered = (detail::thread_spare_releases().push_back(&release), true);
    (void)registered;
    return spare;
  }
  static void release() { slot() = Buffer(); }
};

}  // namespace nivorel::util
