/*
 * Tests the arena allocator: bump allocation with alignment, retiring a chunk when a request no
 * longer fits, reset trimming held memory to the retained size, a per-thread cache of arenas, and
 * `ArenaMatchBindings` storing names in an arena. Positions are checked as offsets from the
 * current chunk's buffer, so these tests only inspect what lies in the current chunk.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/match/arena_match_bindings.hpp"

namespace nivorel::engine::arena_allocator {
namespace {

// Byte distance from the start of the current chunk; it has meaning only for pointers that lie in
// that chunk.
std::size_t offset_in(const Arena& a, const void* p) {
  return static_cast<std::size_t>(static_cast<const std::byte*>(p) - a.current().buffer());
}

TEST(Arena, BumpsWithAlignmentAndRetiresAFullChunk) {
  Arena a;
  void* one = a.alloc_raw(1, 1);
  void* eight = a.alloc_raw(8, 8);
  EXPECT_EQ(offset_in(a, one), 0u);
  // One byte sits at offset 0; alignment 8 moves the next request to offset 8, so the fill is 8 +
  // 8 = 16.
  EXPECT_EQ(offset_in(a, eight), 8u);
  EXPECT_EQ(a.current().fill(), 16u);

  // 70000 bytes do not fit the standard chunk, so that chunk is retired and the request starts a
  // chunk of its own at offset 0.
  void* big = a.alloc_raw(70000, 1);
  ASSERT_EQ(a.retired().size(), 1u);
  EXPECT_EQ(a.retired()[0].capacity(), Arena::kChunkSize);
  EXPECT_EQ(a.current().capacity(), 70001u);
  EXPECT_EQ(offset_in(a, big), 0u);

  // A small request that no longer fits the big chunk gets a standard one.
  a.alloc_raw(10, 1);
  EXPECT_EQ(a.retired().size(), 2u);
  EXPECT_EQ(a.current().capacity(), Arena::kChunkSize);

  a.reset();
  EXPECT_EQ(offset_in(a, a.alloc_raw(4, 4)), 0u);
}

TEST(Arena, ResetReleasesWhatLiesBeyondTheRetainedSize) {
  Arena a;
  for (int i = 0; i < 40; ++i) a.alloc_raw(60000, 8);  // many retired chunks
  a.alloc_raw(Arena::kRetainedBytes * 3, 8);            // an oversized current chunk
  EXPECT_GT(a.held_bytes(), Arena::kRetainedBytes * 3);
  a.reset();
  EXPECT_TRUE(a.retired().empty());
  EXPECT_LE(a.held_bytes(), Arena::kRetainedBytes);
  EXPECT_EQ(a.current().fill(), 0u);
}

TEST(Arena, ThreadCacheKeepsAtMostFourAndHandsBackTheLastReturned) {
  // A fresh thread, so the per-thread cache starts empty.
  std::thread([] {
    EXPECT_EQ(Arena::cached_count(), 0u);
    std::vector<const void*> ids;
    for (int i = 0; i < 5; ++i) {
      Arena a;
      ids.push_back(a.current().buffer());
      Arena::return_to_cache(std::move(a));
    }
    EXPECT_EQ(Arena::cached_count(), Arena::kCacheSize);
    Arena again = Arena::get_cached();
    EXPECT_EQ(again.current().buffer(), ids[3]);  // the fifth was dropped
    { ScopedArena scoped; scoped->alloc_raw(100, 1); }
    EXPECT_EQ(Arena::cached_count(), 3u);  // one is still held above
    Arena reused = Arena::get_cached();
    EXPECT_EQ(reused.current().fill(), 0u);  // returned reset
  }).join();
}

TEST(ArenaMatchBindings, BindReplacesCopiesNamesAndGrowsPastInline) {
  Arena arena;
  auto b = ArenaMatchBindings::with_capacity(arena, 2, 1);
  std::string name = "a";
  EXPECT_EQ(b.bind_node(name, graph::NodeId(1)), 0u);
  name = "z";  // the binding keeps its own copy
  // Rebinding an existing name returns its index 0 and replaces the node instead of adding a
  // binding.
  EXPECT_EQ(b.bind_node("a", graph::NodeId(2)), 0u);
  EXPECT_EQ(b.nodes().size(), 1u);
  EXPECT_EQ(b.node("a"), graph::NodeId(2));
  EXPECT_EQ(b.node("z"), std::nullopt);
  // Four node names still fit inline; the fifth moves them out of line.
  for (const char* n : {"b", "c", "d"}) b.bind_node(n, graph::NodeId(9));
  EXPECT_TRUE(b.nodes_inline());
  b.bind_node("e", graph::NodeId(5));
  EXPECT_FALSE(b.nodes_inline());
  b.bind_edge("e", graph::EdgeId(3));  // edge names are their own namespace

  EXPECT_EQ(b.edge("e"), graph::EdgeId(3));
  EXPECT_EQ(b.node("e"), graph::NodeId(5));
}

}  // namespace
}  // namespace nivorel::engine::arena_allocator
