// Heap accounting for benchmarks: live and peak bytes through replaced
// global new/delete. Include in exactly one source file of a benchmark
// program (it defines the replacement operators).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counts bytes as malloc_usable_size reports them, which can be more than the size requested.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  // fetch_add returns the total before the add, so the size is added again to get the new total.
  long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                  static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  // compare_exchange_weak reloads peak when it fails, so the loop retries until peak is at least
  // now or another thread has set a higher value.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// Subtracts the same usable size that note_alloc added, so each allocation and its free cancel
// out.
void note_free(void* p) {
  if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
void* counted_alloc(std::size_t n, std::size_t align) {
  // aligned_alloc is given a size rounded up to a multiple of the alignment (n = 100 with
  // alignment 64 becomes 128). A zero-byte plain request becomes 1 byte.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return counted_alloc(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
// Both malloc and aligned_alloc memory is released with free, so every delete form goes through
// note_free and then free.
void operator delete(void* p) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p) noexcept { note_free(p); std::free(p); }
void operator delete(void* p, std::size_t) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { note_free(p); std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { note_free(p); std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { note_free(p); std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { note_free(p); std::free(p); }

namespace {
// Starts a new peak measurement from the bytes live now.
[[maybe_unused]] void reset_heap_peak() { g_peak.store(g_live.load()); }
}  // namespace
