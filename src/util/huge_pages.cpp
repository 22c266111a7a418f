#include "util/huge_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nivorel::util {

void* allocate_huge(std::size_t bytes) {
  void* p = ::operator new(bytes, std::align_val_t{HugePageAllocator<char>::kHugePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A hint: where it is refused the pages stay small, and nothing else
  // changes.
  static_cast<void>(::madvise(p, bytes, MADV_HUGEPAGE));
#endif
  return p;
}

void free_huge(void* p) noexcept { ::operator delete(p, std::align_val_t{HugePageAllocator<char>::kHugePage}); }

}  // namespace nivorel::util
