/*
 * Tests SmallVector<T, N>. The first N elements stay inline, and the next push moves all of them
 * to the heap. Copies, moves, assignment and clear are checked through shared_ptr use counts, for
 * sizes below, at and above the inline capacity.
 */
#include "util/small_vector.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace nivorel::util {
namespace {

TEST(SmallVector, StaysInlineUpToItsSizeThenMovesToTheHeap) {
  SmallVector<std::string, 2> v;
  v.push_back("a");
  v.emplace_back("b");
  EXPECT_TRUE(v.is_inline());
  // A third element exceeds the inline capacity of 2, so storage moves to the heap, and the
  // elements already held must survive the move.
  v.push_back(std::string(40, 'c'));  // long enough to own heap memory
  EXPECT_FALSE(v.is_inline());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "a");
  EXPECT_EQ(v[1], "b");
  EXPECT_EQ(v.back(), std::string(40, 'c'));
  v.pop_back();
  EXPECT_EQ(v.size(), 2u);
}

TEST(SmallVector, PushOfItsOwnElementWhileGrowing) {
  SmallVector<std::string, 1> v;
  v.push_back(std::string(30, 'x'));
  // The one inline slot is full, so this push grows the storage while its argument refers into the
  // old storage. The value must be copied before the old storage is released.
  v.push_back(v[0]);  // the source lives in the storage being replaced
  EXPECT_EQ(v[1], std::string(30, 'x'));
}

TEST(SmallVector, CopiesAndMovesInlineAndHeapStorage) {
  // 1 and 3 stay inline at capacity 3, while 9 goes to the heap.
  for (std::size_t n : {1u, 3u, 9u}) {
    SmallVector<std::shared_ptr<int>, 3> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(std::make_shared<int>(static_cast<int>(i)));
    SmallVector<std::shared_ptr<int>, 3> copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(v[0].use_count(), 2);
    SmallVector<std::shared_ptr<int>, 3> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, v);
    EXPECT_EQ(v[0].use_count(), 2);
    SmallVector<std::shared_ptr<int>, 3> assigned;
    assigned.push_back(std::make_shared<int>(99));
    // Copy-assignment adds a third owner of v's elements.
    assigned = moved;
    EXPECT_EQ(v[0].use_count(), 3);
    // Move-assignment releases the previous copies held by assigned and takes over moved's, so the
    // count drops back to 2 (v and assigned).
    assigned = std::move(moved);
    EXPECT_EQ(v[0].use_count(), 2);
    EXPECT_EQ(*assigned[n - 1], static_cast<int>(n - 1));
    assigned.clear();
    EXPECT_EQ(v[0].use_count(), 1);
  }
}

TEST(SmallVector, Resize) {
  SmallVector<int, 4> v{1, 2};
  // Growing to 6 passes the inline capacity of 4 and fills the new slots with 7. Shrinking to 1
  // keeps only the first element.
  v.resize(6, 7);
  EXPECT_EQ(v, (SmallVector<int, 4>{1, 2, 7, 7, 7, 7}));
  v.resize(1);
  EXPECT_EQ(v, (SmallVector<int, 4>{1}));
}

}  // namespace
}  // namespace nivorel::util
