#include "frontend/parser/line_index.hpp"

#include <algorithm>

#include "frontend/parser/peg_runtime.hpp"

namespace nivorel::parser {

namespace {

// Bytes of the character at `p`, as the recognizer counts them.
std::size_t char_len(std::string_view source, std::size_t p) {
  return peg::char_len(source.data(), static_cast<std::uint32_t>(p),
                               static_cast<std::uint32_t>(source.size()));
}

}  // namespace

LineIndex::LineIndex(std::string_view source) : source_(source) {
  line_starts_.push_back(0);
  samples_.reserve(source.size() / kSample + 2);
  std::uint64_t chars = 0;
  std::size_t p = 0;
  for (; p < source.size(); p += char_len(source, p), ++chars) {
    while (samples_.size() * kSample <= p) samples_.push_back(Sample{p, chars});
    if (source[p] == '\n') line_starts_.push_back(p + 1);
  }
  while (samples_.size() * kSample <= p) samples_.push_back(Sample{p, chars});
}

std::uint64_t LineIndex::chars_before(std::size_t offset) const {
  std::size_t block = offset / kSample;
  // The block's first character may start past `offset` when `offset` lies
  // inside a character; the block before starts early enough.
  if (samples_[block].offset > offset) --block;
  std::uint64_t chars = samples_[block].chars;
  for (std::size_t p = samples_[block].offset; p < offset; p += char_len(source_, p)) ++chars;
  return chars;
}

LineCol LineIndex::at(std::size_t offset) const {
  offset = std::min(offset, source_.size());
  // The last line start not after `offset`.
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  const std::size_t line_start = *(it - 1);
  const std::uint64_t col = chars_before(offset) - chars_before(line_start) + 1;
  return LineCol{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(col)};
}

}  // namespace nivorel::parser
