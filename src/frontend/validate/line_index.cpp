/*
 * Maps byte offsets of one source to 1-based line and code-point column. The constructor makes a
 * single pass that records every line start and a code-point count every kSample bytes. at()
 * binary-searches the line starts and subtracts two code_points_before counts.
 */
#include "frontend/validate/line_index.hpp"

#include <algorithm>

namespace nivorel::validate {

namespace {

// A UTF-8 continuation byte does not start a code point.
bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }

}  // namespace

LineIndex::LineIndex(std::string_view source) : source_(source) {
  line_starts_.push_back(0);
  // One sample per started block, plus one when the size is a multiple of kSample.
  sampled_points_.reserve(source.size() / kSample + 1);
  std::uint64_t points = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The sample is taken before byte i is counted, so entry k holds the code points in [0,
    // k*kSample).
    if (i % kSample == 0) sampled_points_.push_back(points);
    if (starts_code_point(source[i])) ++points;
    if (source[i] == '\n') line_starts_.push_back(i + 1);
  }
  // When the size is a multiple of kSample (including 0), a final sample is added so that offset
  // == size still has a block. With size 128 there are samples for 0, 64 and 128; with size 100
  // only 0 and 64, and offset 100 uses block 1.
  if (source.size() % kSample == 0) sampled_points_.push_back(points);
}

std::uint64_t LineIndex::code_points_before(std::size_t offset) const {
  const std::size_t block = offset / kSample;
  std::uint64_t points = sampled_points_[block];
  // Scans fewer than kSample bytes past the sample.
  for (std::size_t i = block * kSample; i < offset; ++i) {
    if (starts_code_point(source_[i])) ++points;
  }
  return points;
}

parser::LineCol LineIndex::at(std::size_t offset) const {
  // Offsets past the end are clamped to the end.
  offset = std::min(offset, source_.size());
  // The last line start not after `offset`.
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  // The count of line starts not after offset is already 1-based because line_starts_[0] is 0,
  // which also keeps it - 1 valid.
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  const std::size_t line_start = *(it - 1);
  const std::uint64_t col = code_points_before(offset) - code_points_before(line_start) + 1;
  return parser::LineCol{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(col)};
}

}  // namespace nivorel::validate
