#include "core/engine/evidence/flat_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace nivorel::engine::evidence::flat_detail {

namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void advise_huge(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  (void)madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
#else
  (void)p, (void)bytes;
#endif
}

// Huge pages back only whole 2 MiB blocks of a mapping: a mapping is
// placed at such a boundary (the surplus of a larger one trimmed) so that
// all of it can be.
constexpr std::size_t kHuge = std::size_t{2} << 20;

void* map(std::size_t bytes) {
  const std::size_t span = bytes + kHuge;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* block = reinterpret_cast<void*>(aligned);
  advise_huge(block, bytes);
  return block;
}

}  // namespace

std::size_t round_capacity(std::size_t bytes) noexcept {
  if (bytes < kMapped) return bytes;
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

void* allocate(std::size_t bytes) {
  if (bytes >= kMapped) return map(bytes);
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* grow(void* p, std::size_t old_bytes, std::size_t new_bytes, std::size_t used) {
  if (old_bytes >= kMapped) {
    // In place when the addresses after the block are free; otherwise a
    // new aligned block, the old one unmapped (nothing stays behind).
    if (mremap(p, old_bytes, new_bytes, 0) != MAP_FAILED) {
      advise_huge(p, new_bytes);
      return p;
    }
    void* q = map(new_bytes);
    std::memcpy(q, p, used);
    munmap(p, old_bytes);
    return q;
  }
  if (new_bytes < kMapped) {
    void* q = std::realloc(p, new_bytes);
    if (q == nullptr) throw std::bad_alloc();
    return q;
  }
  void* q = map(new_bytes);
  std::memcpy(q, p, used);
  std::free(p);
  return q;
}

void release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes >= kMapped) {
    munmap(p, bytes);
  } else {
    std::free(p);
  }
}

}  // namespace nivorel::engine::evidence::flat_detail
