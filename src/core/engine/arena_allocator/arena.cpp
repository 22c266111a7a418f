/*
 * Hands out memory by bumping an offset within 64-byte-aligned chunks, and keeps a per-thread
 * cache of arenas. When a request does not fit the current chunk, alloc_raw retires that chunk and
 * starts a fresh one; retired chunks stay alive until reset, so earlier pointers remain valid.
 * get_cached and return_to_cache move arenas in and out of a thread_local vector of at most
 * kCacheSize.
 */
#include "core/engine/arena_allocator/arena.hpp"

#include <new>

namespace nivorel::engine::arena_allocator {
namespace {

// Chunk buffers are aligned for any fundamental type and a cache line, so
// rounding the offset aligns the address for every alignment up to this.
constexpr std::size_t kBufferAlign = 64;

// Rounds v up to a multiple of align, which must be a power of two: align_up(70, 64) is 128.
std::size_t align_up(std::size_t v, std::size_t align) { return (v + align - 1) & ~(align - 1); }

// The thread's cached arenas, most recently returned last; released with the
// thread.
std::vector<Arena>& thread_cache() {
  thread_local std::vector<Arena> cache = [] {
    std::vector<Arena> v;
    v.reserve(Arena::kCacheSize);
    return v;
  }();
  return cache;
}

}  // namespace

void Chunk::Free::operator()(std::byte* p) const {
  ::operator delete(p, std::align_val_t{kBufferAlign});
}

Chunk::Chunk(std::size_t capacity)
    : buffer_(static_cast<std::byte*>(::operator new(capacity, std::align_val_t{kBufferAlign}))),
      capacity_(capacity) {}

void* Chunk::try_alloc(std::size_t size, std::size_t align) {
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(buffer_.get());
  // Aligns the absolute address rather than the offset; start may land past capacity_, which the
  // next check catches.
  std::size_t start = align_up(base + offset_, align) - base;
  if (start > capacity_ || size > capacity_ - start) return nullptr;
  std::size_t end = start + size;
  if (fill_ < end) fill_ = end;
  offset_ = end;
  return buffer_.get() + start;
}

Arena::Arena() : current_(kChunkSize) {}

void* Arena::alloc_raw(std::size_t size, std::size_t align) {
  if (void* p = current_.try_alloc(size, align)) return p;
  // Adding align leaves room for the worst-case padding: a 100000-byte request at align 8 gets a
  // 100008-byte chunk.
  std::size_t need = size + align;
  Chunk fresh(need <= kChunkSize ? kChunkSize : need);
  retired_.push_back(std::move(current_));
  current_ = std::move(fresh);
  return current_.try_alloc(size, align);
}

std::string_view Arena::copy_text(std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(alloc_raw(text.size(), 1));
  text.copy(p, text.size());
  return {p, text.size()};
}

void Arena::reset() {
  retired_.clear();
  retired_.shrink_to_fit();
  // An oversized chunk is swapped for a standard one so a cached arena never keeps it.
  if (current_.capacity() > kRetainedBytes) current_ = Chunk(kChunkSize);
  current_.clear();
}

std::size_t Arena::held_bytes() const {
  std::size_t n = current_.capacity();
  for (const Chunk& c : retired_) n += c.capacity();
  return n;
}

Arena Arena::get_cached() {
  std::vector<Arena>& cache = thread_cache();
  if (cache.empty()) return Arena();
  Arena a = std::move(cache.back());
  cache.pop_back();
  return a;
}

void Arena::return_to_cache(Arena arena) {
  std::vector<Arena>& cache = thread_cache();
  if (cache.size() >= kCacheSize) return;  // released here
  cache.push_back(std::move(arena));
}

std::size_t Arena::cached_count() { return thread_cache().size(); }

}  // namespace nivorel::engine::arena_allocator
