// A bump arena for the short-lived memory of one rule join, and the
// per-thread cache that reuses arenas across rule passes.
//
// Memory comes from chunks (64 KiB, or larger for a larger request) and is
// handed out by moving an offset; nothing is freed one allocation at a time.
// `reset` makes all memory reusable at once and releases what lies beyond a
// fixed retained size, so an arena kept in the cache never holds more than
// that between joins, however large the last join was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace nivorel::engine::arena_allocator {

// One block of arena memory.
class Chunk {
 public:
  explicit Chunk(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  std::size_t fill() const { return fill_; }
  std::size_t offset() const { return offset_; }
  const std::byte* buffer() const { return buffer_.get(); }

  // The start of `size` bytes aligned to `align`, or nullptr when they do
  // not fit.
  void* try_alloc(std::size_t size, std::size_t align);
  void clear() { fill_ = offset_ = 0; }

 private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte, Free> buffer_;
  std::size_t capacity_;
  std::size_t fill_ = 0;
  std::size_t offset_ = 0;
};

class Arena {
 public:
  static constexpr std::size_t kChunkSize = 65536;
  // What an arena keeps across a reset: chunks beyond this are released.
  static constexpr std::size_t kRetainedBytes = std::size_t{1} << 20;
  // Arenas a thread keeps for reuse.
  static constexpr std::size_t kCacheSize = 4;

  Arena();
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  // `size` bytes aligned to `align` (a power of two); valid until the next
  // reset or the arena's end. A request that does not fit the current chunk
  // retires it and gets a chunk of its own size when it exceeds 64 KiB.
  void* alloc_raw(std::size_t size, std::size_t align);
  // Uninitialised room for n values of a trivially destructible T.
  template <class T>
  std::span<T> alloc_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    return {static_cast<T*>(alloc_raw(n * sizeof(T), alignof(T))), n};
  }
  // A copy of `text` inside the arena.
  std::string_view copy_text(std::string_view text);

  // Makes all memory reusable: every chunk is emptied, retired chunks are
  // released, and a current chunk larger than kRetainedBytes is replaced by
  // a fresh one of the standard size.
  void reset();

  const Chunk& current() const { return current_; }
  std::span<const Chunk> retired() const { return retired_; }
  // Bytes of chunk memory the arena holds.
  std::size_t held_bytes() const;

  // An arena from this thread's cache (the most recently returned), or a new
  // one when the cache is empty.
  static Arena get_cached();
  // Keeps the arena in this thread's cache, or releases it when the cache
  // already holds kCacheSize arenas. Callers reset the arena first.
  static void return_to_cache(Arena arena);
  // Arenas in this thread's cache.
  static std::size_t cached_count();

 private:
  std::vector<Chunk> retired_;
  Chunk current_;
};

// Takes an arena from the thread's cache for the lifetime of a scope and
// gives it back, reset, however the scope is left.
class ScopedArena {
 public:
  ScopedArena() : arena_(Arena::get_cached()) {}
  ~ScopedArena() {
    arena_.reset();
    Arena::return_to_cache(std::move(arena_));
  }
  ScopedArena(const ScopedArena&) = delete;
  ScopedArena& operator=(const ScopedArena&) = delete;

  Arena& operator*() { return arena_; }
  Arena* operator->() { return &arena_; }

 private:
  Arena arena_;
};

}  // namespace nivorel::engine::arena_allocator
