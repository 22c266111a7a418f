// The store's node table answers a lookup of a short label from its slots
// alone, so equal slots must mean equal pairs even when hashes collide:
// every pair here is stored and looked up under one hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/evidence/label_hash.hpp"
#include "core/engine/evidence/node_table.hpp"

namespace nivorel::engine::evidence {
namespace {

struct Pair {
  std::uint32_t type;
  std::string label;
};

std::uint64_t word_of(const Pair& p, std::uint64_t hash) {
  return NodeTable::word(p.label, detail::load_word(p.label, 0), hash);
}

TEST(NodeTable, CollidingPairsStayApart) {
  const std::vector<Pair> pairs = {
      {1, "a"},       {2, "a"},        {1, std::string("a\0", 2)}, {1, ""},
      {2, ""},        {1, "1234567"},  {1, "12345678"},            {2, "12345678"},
      {1, "12345679"}, {1, "a long label, kept in its node"},
  };
  constexpr std::uint64_t kHash = 0x1234;  // one probe for all of them
  NodeTable table;
  table.reserve(pairs.size());
  // The caller's comparison for long labels: the pair's own number only.
  auto same_as = [](std::uint32_t number) { return [number](std::uint32_t n) { return n == number; }; };
  for (std::uint32_t number = 0; number < pairs.size(); ++number) {
    const Pair& p = pairs[number];
    std::size_t free_slot = 0;
    ASSERT_EQ(table.find(kHash, p.type, word_of(p, kHash), same_as(number), &free_slot),
              NodeTable::kNone)
        << number;
    table.fill(free_slot, p.type, word_of(p, kHash), number);
  }
  // Growing the table takes each slot's hash from its word; here the short
  // pairs move to the slots of their real hashes, so look them up there.
  table.reserve(64);
  for (std::uint32_t number = 0; number < pairs.size(); ++number) {
    const Pair& p = pairs[number];
    const std::uint64_t hash = NodeTable::is_short(word_of(p, kHash))
                                   ? detail::label_hash(p.type, p.label, detail::load_word(p.label, 0))
                                   : kHash;
    std::size_t free_slot = 0;
    EXPECT_EQ(table.find(hash, p.type, word_of(p, kHash), same_as(number), &free_slot), number)
        << number;
  }
}

}  // namespace
}  // namespace nivorel::engine::evidence
