#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nivorel::util {
namespace {

// A vector that grows from small allocations across the huge-page
// threshold and back keeps its contents, frees each block on the path it
// came from (a block freed on the other path would crash or leak under the
// sanitizers), and gets a 2 MiB boundary once large.
TEST(HugePageAllocator, GrowsAcrossTheThresholdAndShrinksBack) {
  using Alloc = HugePageAllocator<std::uint64_t>;
  std::vector<std::uint64_t, Alloc> v;
  const std::size_t large = Alloc::kLargeBytes / sizeof(std::uint64_t) + 3;
  for (std::uint64_t i = 0; i < large; ++i) v.push_back(i * 7);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % Alloc::kHugePage, 0u);
  for (std::uint64_t i = 0; i < large; i += 4099) ASSERT_EQ(v[i], i * 7);
  std::vector<std::uint64_t, Alloc> copy = v;  // a large block of its own
  EXPECT_EQ(copy, v);
  v.resize(10);
  v.shrink_to_fit();  // back to a small block
  EXPECT_EQ(v.back(), 63u);
  EXPECT_EQ(copy[large - 1], (large - 1) * 7);
}

}  // namespace
}  // namespace nivorel::util
