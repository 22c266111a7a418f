// Line and column of byte offsets, answered without rescanning the source.
//
// Validation asks for the positions of many pairs of one source; computing
// each from the start of the text would make a large program quadratic. The
// index keeps the start offset of every line and, every kSample bytes, the
// first character start there with the count of characters before it, so
// one lookup is a binary search plus a scan of fewer than 2 * kSample bytes.
//
// Same definition as the recognizer's positions: line = 1 + line feeds
// before the offset; column = 1 + characters since the last line feed (a
// carriage return is an ordinary character). A character is a well-formed
// UTF-8 sequence, or one malformed byte on its own, stepped through exactly
// as the recognizer steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "frontend/parser/pairs.hpp"

namespace nivorel::parser {

class LineIndex {
 public:
  explicit LineIndex(std::string_view source);

  LineCol at(std::size_t offset) const;

 private:
  static constexpr std::size_t kSample = 64;

  // A character start and the number of characters before it.
  struct Sample {
    std::size_t offset;
    std::uint64_t chars;
  };

  // Characters that start in source[0, offset).
  std::uint64_t chars_before(std::size_t offset) const;

  std::string_view source_;
  std::vector<std::size_t> line_starts_;  // offset just after each line feed; [0] = 0
  std::vector<Sample> samples_;           // [i]: the first character start at or after i * kSample
};

}  // namespace nivorel::parser
