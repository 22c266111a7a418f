// A thread's spare buffer: reused by the next taker, never much larger than
// what the taker needs, never above its cap, not shared with other threads,
// and freed when the thread's run ends.
#include "util/thread_spare.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace nivorel::util {
namespace {

struct TestSpare {
  using Buffer = std::vector<std::uint32_t>;
  static constexpr std::size_t kCapBytes = 4096;  // 1024 values
};
using Spare = ThreadSpare<TestSpare>;

TEST(ThreadSpare, KeepsOneBoundedBufferPerThread) {
  Spare::take(0);  // empty whatever an earlier test left

  std::vector<std::uint32_t> v(100, 7);
  const std::uint32_t* storage = v.data();
  Spare::give(std::move(v));
  std::vector<std::uint32_t> again = Spare::take(80);
  EXPECT_EQ(again.data(), storage);  // the same storage, emptied
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(Spare::take(80).capacity(), 0u);  // taken: none left

  // A taker that needs less than half of the spare frees it.
  Spare::give(std::move(again));
  EXPECT_EQ(Spare::take(40).capacity(), 0u);
  EXPECT_EQ(Spare::take(1000).capacity(), 0u);

  // Of two given back, the larger stays; above the cap, none is kept.
  Spare::give(std::vector<std::uint32_t>(300));
  Spare::give(std::vector<std::uint32_t>(200));
  EXPECT_GE(Spare::take(300).capacity(), 300u);
  Spare::give(std::vector<std::uint32_t>(2000));
  EXPECT_EQ(Spare::take(2000).capacity(), 0u);

  // Another thread has a spare of its own.
  Spare::give(std::vector<std::uint32_t>(500));
  std::size_t other = 1;
  std::thread([&] { other = Spare::take(500).capacity(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_GE(Spare::take(500).capacity(), 500u);

  // The end of a run frees what the thread holds.
  Spare::give(std::vector<std::uint32_t>(500));
  release_thread_spares();
  EXPECT_EQ(Spare::take(500).capacity(), 0u);
}

}  // namespace
}  // namespace nivorel::util
