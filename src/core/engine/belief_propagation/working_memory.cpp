// The default limit on the working memory of one propagation.
#include <unistd.h>

#include "core/engine/belief_propagation/loopy_bp.hpp"

namespace nivorel::engine::belief_propagation {

std::uint64_t default_working_memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // Unknown machine size: the limit that a 4 GiB machine would get.
  if (pages <= 0 || page_size <= 0) return std::uint64_t{2} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

}  // namespace nivorel::engine::belief_propagation
