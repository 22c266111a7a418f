// Line and column of byte offsets, answered without rescanning the source.
//
// Validation asks for the positions of many pairs of one source; computing
// each from the start of the text would make a large program quadratic. The
// index keeps the start offset of every line and a running count of code
// points every kSample bytes, so one lookup is a binary search plus a scan
// of fewer than kSample bytes.
//
// Same definition as the recognizer's positions: line = 1 + line feeds
// before the offset; column = 1 + code points since the last line feed (a
// carriage return is an ordinary character).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "frontend/parser/pairs.hpp"

namespace nivorel::validate {

class LineIndex {
 public:
  explicit LineIndex(std::string_view source);

  parser::LineCol at(std::size_t offset) const;

 private:
  static constexpr std::size_t kSample = 64;

  // Code points in source[0, offset).
  std::uint64_t code_points_before(std::size_t offset) const;

  std::string_view source_;
  std::vector<std::size_t> line_starts_;       // offset just after each line feed; [0] = 0
  std::vector<std::uint64_t> sampled_points_;  // code points in [0, i * kSample)
};

}  // namespace nivorel::validate
