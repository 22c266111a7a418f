// The label table numbers each (type, label) pair once, by first addition.
// Its slots keep only 32 bits of a pair's hash, so pairs whose hashes
// collide must stay apart; and it grows by moving its slots a share at a
// time, so every pair must stay findable while some are moved and some not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/evidence/label_hash.hpp"
#include "core/engine/evidence/label_table.hpp"

namespace nivorel::engine::evidence {
namespace {

struct Pair {
  std::uint32_t type;
  std::string label;
};

// The key of `p` under the hash `hash` instead of its own.
LabelTable::Key key_with_hash(const Pair& p, std::uint64_t hash) {
  LabelTable::Key key;
  LabelTable::key(p.type, p.label, key);
  key.hash = hash;
  return key;
}

LabelTable::Key key_of(const Pair& p) {
  LabelTable::Key key;
  LabelTable::key(p.type, p.label, key);
  return key;
}

TEST(LabelTable, CollidingPairsStayApart) {
  const std::vector<Pair> pairs = {
      {1, "a"},        {2, "a"},         {1, std::string("a\0", 2)}, {1, ""},
      {2, ""},         {1, "1234567"},   {1, "12345678"},            {2, "12345678"},
      {1, "1234567890123456"},           {1, "1234567890123457"},
      {1, "a label longer than two words"}, {1, "a label longer than two wordt"},
      {2, "a label longer than two words"},
  };
  constexpr std::uint64_t kHash = 0x1234;  // one probe for all of them
  LabelTable table;
  table.reserve_more(pairs.size(), 200);
  for (std::uint32_t number = 0; number < pairs.size(); ++number) {
    EXPECT_EQ(table.number(key_with_hash(pairs[number], kHash)), number);
  }
  for (std::uint32_t number = 0; number < pairs.size(); ++number) {
    EXPECT_EQ(table.number(key_with_hash(pairs[number], kHash)), number);
    EXPECT_EQ(table.label_of(number), pairs[number].label);
    EXPECT_EQ(table.type_of(number), pairs[number].type);
  }
  EXPECT_EQ(table.size(), pairs.size());
}

// A batch looks each key's probe up early and goes on from there later:
// pairs added in between (the same pair again, or another pair under the
// same hash) fill the slots that early probe found free or ahead of it, and
// must be found, not added twice, and not mistaken for the key.
TEST(LabelTable, BatchesFindPairsAddedWithinThem) {
  const std::vector<Pair> pairs = {
      {1, "a"}, {2, "a"}, {1, "a label longer than two words"}, {1, "b"}};
  constexpr std::uint64_t kHash = 0x77;
  struct Case {
    const char* name;
    std::vector<std::size_t> keys;  // indexes into pairs, in order
    bool one_hash;                  // all under kHash instead of their own
    std::vector<std::uint32_t> numbers;
  };
  const std::vector<Case> cases = {
      {"repeats, own hashes", {0, 1, 0, 2, 1, 0, 3, 3}, false, {0, 1, 0, 2, 1, 0, 3, 3}},
      {"repeats, one hash", {0, 1, 0, 2, 1, 0, 3, 3}, true, {0, 1, 0, 2, 1, 0, 3, 3}},
      {"repeats far apart, one hash", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1}, true,
       {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 3, 2}},
  };
  for (const Case& c : cases) {
    std::vector<LabelTable::Key> keys;
    for (const std::size_t p : c.keys) {
      keys.push_back(c.one_hash ? key_with_hash(pairs[p], kHash) : key_of(pairs[p]));
    }
    LabelTable table;
    table.reserve_more(keys.size(), 200);
    std::vector<std::uint32_t> numbers(keys.size());
    table.number_all(keys, numbers.data());
    EXPECT_EQ(numbers, c.numbers) << c.name;
    EXPECT_EQ(table.size(), pairs.size()) << c.name;
  }
}

// Texts are compared, and hashed, a word at a time, with the last word
// overlapping the one before: every byte of every length must count, and
// equal texts in different places must compare and hash alike.
TEST(LabelTable, EveryByteOfAnyLengthCounts) {
  for (std::size_t length = 0; length <= 41; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string copy = " " + text;  // the same bytes at another alignment
    const std::string_view same(copy.data() + 1, length);
    EXPECT_TRUE(detail::same_text(text, same)) << length;
    EXPECT_EQ(key_of({1, text}).hash, key_of({1, std::string(same)}).hash) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = text;
      other[at] = '#';
      EXPECT_FALSE(detail::same_text(text, other)) << length << " at " << at;
      EXPECT_NE(key_of({1, text}).hash, key_of({1, other}).hash) << length << " at " << at;
    }
    if (length > 0) {
      EXPECT_FALSE(detail::same_text(text, std::string_view(text).substr(1)));
    }
  }
}

// Pairs added in small batches, each batch with room reserved first, and
// every earlier pair looked up again after each batch: the slots double
// many times, and lookups run between every share of a growth.
TEST(LabelTable, PairsStayFoundWhileTheTableGrows) {
  std::vector<Pair> pairs;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    pairs.push_back({i % 3, i % 2 ? "n" + std::to_string(i) : "a much longer label, number " + std::to_string(i)});
  }
  LabelTable table;
  constexpr std::size_t kBatch = 37;
  for (std::size_t first = 0; first < pairs.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, pairs.size() - first);
    std::vector<LabelTable::Key> keys;
    std::size_t bytes = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      keys.push_back(key_of(pairs[i]));
      bytes += pairs[i].label.size();
    }
    // Half the batch again, already numbered.
    for (std::size_t i = first / 2; i < first / 2 + count / 2; ++i) keys.push_back(key_of(pairs[i]));
    table.reserve_more(keys.size(), bytes);
    std::vector<std::uint32_t> numbers(keys.size());
    table.number_all(keys, numbers.data());
    for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(numbers[k], first + k);
    for (std::size_t k = count; k < keys.size(); ++k) ASSERT_EQ(numbers[k], first / 2 + (k - count));
  }
  EXPECT_EQ(table.size(), pairs.size());
  for (std::uint32_t n = 0; n < pairs.size(); n += 7) {
    EXPECT_EQ(table.label_of(n), pairs[n].label);
  }

  // Cleared, the table numbers afresh from 0.
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  table.reserve_more(2, 100);
  EXPECT_EQ(table.number(key_of(pairs[5])), 0u);
  EXPECT_EQ(table.number(key_of(pairs[4])), 1u);
  EXPECT_EQ(table.number(key_of(pairs[5])), 0u);
}

}  // namespace
}  // namespace nivorel::engine::evidence
