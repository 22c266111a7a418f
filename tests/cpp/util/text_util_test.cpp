/*
 * Tests the Unicode helpers. is_unicode_whitespace is checked on each member and on code points
 * next to the members. trim_unicode_whitespace is checked on UTF-8 text with single-byte and
 * multibyte spaces at either end. The table edges of is_printable and is_grapheme_extend are also
 * checked.
 */
#include "util/debug_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nivorel::util {
namespace {

TEST(UnicodeWhiteSpace, MembersAndNeighbours) {
  const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                       0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  // These are the code points just outside the whitespace members, plus zero-width and format
  // characters such as 0x200B, which the trim test also leaves in place.
  const std::vector<char32_t> not_white = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B,
                                           0x2060, 0xFEFF, 0x1FFF};
  for (char32_t c : not_white) EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
}

TEST(UnicodeWhiteSpace, TrimBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b  ", "a b"},
      {"\t\r\n x \x0B\x0C", "x"},
      {"\xC2\xA0" "name" "\xE3\x80\x80", "name"},        // NBSP, ideographic space
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // ZWSP stays
      {"\xC2\x85\xE2\x80\xA9", ""},
      {"", ""},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_unicode_whitespace(in), want);
}

TEST(UnicodeTables, PrintableAndGraphemeExtendEdges) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0xAD));     // soft hyphen (format)
  EXPECT_TRUE(is_printable(0x300));     // a combining mark is printable but extends
  EXPECT_TRUE(is_grapheme_extend(0x300));
  EXPECT_FALSE(is_grapheme_extend(0x2FF));
  EXPECT_TRUE(is_grapheme_extend(0xFF9E));  // halfwidth voiced sound mark
  EXPECT_TRUE(is_grapheme_extend(0xE0100)); // variation selector
  EXPECT_FALSE(is_printable(0xD800));   // surrogate
  // The last code point in the Unicode range is not printable.
  EXPECT_FALSE(is_printable(0x10FFFF));
}

}  // namespace
}  // namespace nivorel::util
