// An allocator for large arrays read at random, such as a graph's attribute
// beliefs, which a rule's actions fetch node by node from anywhere in the
// array. With 4 KiB pages such reads miss the TLB on most calls once the
// array is a few MiB, and each miss walks the page tables before the line
// is fetched. An allocation of kLargeBytes or more is therefore placed at
// a 2 MiB boundary and the kernel is asked (madvise MADV_HUGEPAGE, a hint
// it may ignore) to back it with 2 MiB pages before anything touches it.
// Smaller ones, and systems without the call, take plain operator new. The
// memory and its contents are the same either way; only where the pages
// lie changes.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace nivorel::util {

// `bytes` (a multiple of 2 MiB) at a 2 MiB boundary, hinted to the kernel
// as wanting huge pages; throws std::bad_alloc as operator new does.
void* allocate_huge(std::size_t bytes);
void free_huge(void* p) noexcept;

template <class T>
class HugePageAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kLargeBytes = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePage) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    return static_cast<T*>(allocate_huge((bytes + kHugePage - 1) / kHugePage * kHugePage));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBytes) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      free_huge(p);
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace nivorel::util
