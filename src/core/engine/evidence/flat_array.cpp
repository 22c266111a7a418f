/*
 * Backs FlatArray's storage: blocks under kMapped bytes come from the C heap, larger ones from
 * private anonymous mappings. The byte size alone picks the path, so grow, release and
 * release_front must get the size the block was made with. A heap block that grows past kMapped is
 * copied once into a new mapping.
 */
#include "core/engine/evidence/flat_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace nivorel::engine::evidence::flat_detail {

namespace {

std::size_t page_size() noexcept {
  // Queried once and kept in a function-local static.
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* map(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

}  // namespace

std::size_t round_capacity(std::size_t bytes) noexcept {
  if (bytes < kMapped) return bytes;
  const std::size_t page = page_size();
  // Rounds up to whole pages: with 4096-byte pages, 1048577 bytes become 1052672.
  return (bytes + page - 1) / page * page;
}

void* allocate(std::size_t bytes) {
  if (bytes >= kMapped) return map(bytes);
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_zeroed(std::size_t bytes) {
  if (bytes >= kMapped) return map(bytes);
  // One byte for a zero request keeps a null result meaning failure.
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* grow(void* p, std::size_t old_bytes, std::size_t new_bytes, std::size_t used) {
  if (old_bytes >= kMapped) {
    // The kernel moves the pages (or extends the mapping in place): no
    // copy, and nothing left behind.
    void* q = mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    return q;
  }
  if (new_bytes < kMapped) {
    void* q = std::realloc(p, new_bytes);
    if (q == nullptr) throw std::bad_alloc();
    return q;
  }
  // Only the `used` bytes are copied into the new mapping.
  void* q = map(new_bytes);
  std::memcpy(q, p, used);
  std::free(p);
  return q;
}

void release_front(void* p, std::size_t bytes, std::size_t front) noexcept {
  if (p == nullptr || bytes < kMapped) return;
  // Rounds down, so a partly used page stays: 6000 bytes with 4096-byte pages frees 4096.
  const std::size_t whole = front / page_size() * page_size();
  // Advice only: on failure the pages stay, as they would have anyway.
  if (whole > 0) madvise(p, whole, MADV_DONTNEED);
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
