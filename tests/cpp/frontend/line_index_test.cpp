// Line and column of byte offsets: lines end at line feeds, columns count
// code points.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontend/parser/peg_runtime.hpp"
#include "frontend/parser/line_index.hpp"

namespace nivorel::parser {
namespace {

struct Case {
  std::string_view source;
  std::size_t offset;
  std::uint32_t line;
  std::uint32_t col;
};

TEST(LineIndex, Positions) {
  const Case cases[] = {
      {"", 0, 1, 1},
      {"abc", 3, 1, 4},
      {"ab\ncd", 2, 1, 3},           // the line feed itself is on line 1
      {"ab\ncd", 3, 2, 1},
      {"ab\r\ncd", 4, 2, 1},         // CR LF is one break
      {"ab\rcd", 4, 1, 5},           // a lone CR is an ordinary character
      {"é€😀x", 9, 1, 4},           // 2 + 3 + 4 bytes: three code points before x
      {"\n\n\xc3\xa9\xc3\xa9", 6, 3, 3},
      {"a\nb\n", 4, 3, 1},           // the end of input after a final line feed
      {"\x80\x80x", 2, 1, 3},        // a stray continuation byte is a character of its own
      {"\xe2\x82x", 2, 1, 3},        // so is each byte of a cut-off sequence
  };
  for (const Case& c : cases) {
    const LineCol lc = LineIndex(c.source).at(c.offset);
    EXPECT_EQ(lc.line, c.line) << c.source << " @" << c.offset;
    EXPECT_EQ(lc.col, c.col) << c.source << " @" << c.offset;
  }
}

// Offsets around the sampling blocks of the index, checked against a plain scan.
TEST(LineIndex, AgreesWithAScanEverywhere) {
  std::string src;
  for (int i = 0; i < 300; ++i) {
    src += (i % 7 == 0) ? "\n" : (i % 5 == 0 ? "\xe2\x82\xac" : "x");
  }
  const LineIndex index(src);
  std::uint32_t line = 1;
  std::uint32_t col = 1;
  for (std::size_t off = 0; off <= src.size(); ++off) {
    if (off == src.size() || (static_cast<unsigned char>(src[off]) & 0xC0) != 0x80) {
      const LineCol lc = index.at(off);
      ASSERT_EQ(lc.line, line) << off;
      ASSERT_EQ(lc.col, col) << off;
    }
    if (off == src.size()) break;
    if (src[off] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(src[off]) & 0xC0) != 0x80) {
      ++col;
    }
  }
}

// Malformed UTF-8 around the sampling blocks: at every character start the
// recognizer steps to, the index agrees with the recognizer's positions.
TEST(LineIndex, AgreesWithTheRecognizerOnMalformedBytes) {
  const char* pieces[] = {"x", "\xe2\x82\xac", "\x80", "\xe2\x82", "\n", "\xf0\x9f\x98\x80", "\xc3", "\r\n"};
  std::string src;
  for (int i = 0; i < 400; ++i) src += pieces[(i * 5 + i / 3) % 8];
  const LineIndex index(src);
  const auto n = static_cast<std::uint32_t>(src.size());
  for (std::uint32_t off = 0; off <= n; off += off < n ? peg::char_len(src.data(), off, n) : 1) {
    const LineCol want = line_col_at(src, off);
    const LineCol got = index.at(off);
    ASSERT_EQ(got.line, want.line) << off;
    ASSERT_EQ(got.col, want.col) << off;
  }
}

}  // namespace
}  // namespace nivorel::parser
