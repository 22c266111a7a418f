/*
 * Tests road_counts. NIVOREL_ROAD tallies a tag on the current thread, and tags are matched by
 * their text, so equal strings at different addresses share a count. reset clears the counts but
 * not closed roads, and close and open_all change what NIVOREL_ROAD_OPEN reports only on the
 * calling thread.
 */
#include "util/road_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

using namespace nivorel::util;

TEST(RoadCounts, CountsByTextAndForgetsOnReset) {
  road_counts::reset();
  NIVOREL_ROAD("op.fast");
  NIVOREL_ROAD("op.fast");
  // The same text from another address (as from another object file) counts
  // under the same tag.
  const std::string copy = "op.fast";
  road_counts::note(copy.c_str());
  NIVOREL_ROAD("op.general");
  EXPECT_EQ(road_counts::taken("op.fast"), 3u);
  EXPECT_EQ(road_counts::taken("op.general"), 1u);
  EXPECT_EQ(road_counts::taken("op.other"), 0u);
  road_counts::reset();
  EXPECT_EQ(road_counts::taken("op.fast"), 0u);
}

TEST(RoadCounts, AClosedRoadStaysClosedOnItsThreadUntilOpened) {
  road_counts::open_all();
  EXPECT_TRUE(NIVOREL_ROAD_OPEN("op.fast"));
  road_counts::close("op.fast");
  road_counts::reset();  // counts only
  const std::string copy = "op.fast";
  // The copy is checked to show that closing, like counting, goes by text rather than address.
  EXPECT_FALSE(road_counts::is_open(copy.c_str()));
  EXPECT_TRUE(NIVOREL_ROAD_OPEN("op.general"));
  bool open_there = false;
  // Closing op.fast on this thread leaves it open on a new thread.
  std::thread other([&] { open_there = NIVOREL_ROAD_OPEN("op.fast"); });
  other.join();
  EXPECT_TRUE(open_there);
  road_counts::open_all();
  EXPECT_TRUE(NIVOREL_ROAD_OPEN("op.fast"));
}

TEST(RoadCounts, EachThreadCountsItsOwnRoads) {
  road_counts::reset();
  NIVOREL_ROAD("op.here");
  std::uint64_t seen_there = 99;
  std::thread other([&] {
    NIVOREL_ROAD("op.there");
    seen_there = road_counts::taken("op.here");
  });
  other.join();
  // The new thread started with no counts, so it doesn't see the main thread's op.here.
  EXPECT_EQ(seen_there, 0u);
  // The other thread's count stays on that thread.
  EXPECT_EQ(road_counts::taken("op.there"), 0u);
  EXPECT_EQ(road_counts::taken("op.here"), 1u);
}

}  // namespace
