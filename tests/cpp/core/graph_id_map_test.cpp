// Id-keyed storage: dense ids in an array, far ids in a side map.
#include <gtest/gtest.h>

#include "core/engine/graph/id_map.hpp"

namespace nivorel::engine::graph {
namespace {

TEST(IdMap, FarIdsStayFindableWhenTheArrayGrowsOverThem) {
  IdMap<int> m;
  m.set(5000, 1);          // far beyond the content: side map
  m.set(4000000000u, 2);   // never in the array
  for (std::uint32_t i = 0; i < 6000; ++i) {
    if (i != 5000) m.set(i, 10);
  }
  EXPECT_EQ(m.size(), 6001u);
  ASSERT_NE(m.find(5000), nullptr);
  EXPECT_EQ(*m.find(5000), 1);
  m.set(5000, 3);  // replaces, does not add
  EXPECT_EQ(m.size(), 6001u);
  EXPECT_EQ(*m.find(5000), 3);
  EXPECT_EQ(*m.find(4000000000u), 2);
  EXPECT_EQ(m.find(6000), nullptr);
  EXPECT_TRUE(m.erase(5000));
  EXPECT_FALSE(m.erase(5000));
  EXPECT_EQ(m.size(), 6000u);
  std::size_t seen = 0;
  m.for_each([&](std::uint32_t, int) { ++seen; });
  EXPECT_EQ(seen, 6000u);
}

TEST(PositionIndex, IdentityUntilAnIdDiffersFromItsPosition) {
  PositionIndex idx;
  for (std::uint32_t i = 0; i < 3; ++i) idx.append(i, i);
  EXPECT_EQ(idx.find(2), 2u);
  EXPECT_EQ(idx.find(3), PositionIndex::kNone);
  idx.append(10, 3);
  EXPECT_EQ(idx.find(0), 0u);
  EXPECT_EQ(idx.find(10), 3u);
  EXPECT_EQ(idx.find(3), PositionIndex::kNone);
  idx.append(3000000000u, 4);
  EXPECT_EQ(idx.find(3000000000u), 4u);
}

}  // namespace
}  // namespace nivorel::engine::graph
