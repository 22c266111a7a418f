/*
 * Out-of-line parts of the parse tree. It finds a line and column by scanning the input from the
 * start, grows and trims PairBuffer with realloc, finds where ladder pairs end, and copies inner
 * pairs into a vector.
 */
#include "frontend/parser/pairs.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "frontend/parser/peg_runtime.hpp"

namespace nivorel::parser {
namespace {

// Code points in input[begin, end): a malformed byte counts as one.
std::uint32_t count_chars(std::string_view input, std::size_t begin, std::size_t end) {
  // ASCII bytes step by one without calling the decoder. Otherwise char_len's step is clamped to
  // the bytes left before `end`, so a sequence cut off by `end` still counts once and the loop
  // never passes `end`.
  std::uint32_t count = 0;
  const auto n = static_cast<std::uint32_t>(end);
  auto p = static_cast<std::uint32_t>(begin);
  while (p < n) {
    const auto b = static_cast<unsigned char>(input[p]);
    p += b < 0x80 ? 1 : std::min(peg::char_len(input.data(), p, n), n - p);
    ++count;
  }
  return count;
}

}  // namespace

LineCol line_col_at(std::string_view input, std::size_t offset) {
  offset = std::min(offset, input.size());
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  const char* s = input.data();
  for (std::size_t p = 0; p < offset;) {
    // The search stops at `offset`, so a line feed at `offset` itself does not start a new line.
    const void* nl = std::memchr(s + p, '\n', offset - p);
    if (!nl) break;
    p = static_cast<std::size_t>(static_cast<const char*>(nl) - s) + 1;
    ++line;
    line_start = p;
  }
  return LineCol{line, 1 + count_chars(input, line_start, offset)};
}

LineCol Pair::start_pos() const { return line_col_at(tree_->input(), start()); }
LineCol Pair::end_pos() const { return line_col_at(tree_->input(), end()); }

PairBuffer::PairBuffer(const std::vector<PairNode>& nodes) {
  reserve(nodes.size());
  if (!nodes.empty()) std::memcpy(static_cast<void*>(data_), nodes.data(), nodes.size() * sizeof(PairNode));
  size_ = nodes.size();
}

PairBuffer::~PairBuffer() { std::free(data_); }

void PairBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  void* grown = std::realloc(static_cast<void*>(data_), n * sizeof(PairNode));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<PairNode*>(grown);
  capacity_ = n;
}

void PairBuffer::finish(std::size_t n) {
  size_ = n;
  if (n == capacity_) return;
  if (n == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  // Shrinking in place never fails in practice; if it does, the room stays.
  if (void* shrunk = std::realloc(static_cast<void*>(data_), n * sizeof(PairNode))) {
    data_ = static_cast<PairNode*>(shrunk);
    capacity_ = n;
  }
}

std::size_t ParseTree::ladder_end(std::uint32_t index) const {
  return peg::skip_trivia_from(input_.data(), static_cast<std::uint32_t>(input_.size()), nodes_[index].end);
}

std::vector<Pair> Pair::children() const {
  std::vector<Pair> out;
  for (Pair p : inner()) out.push_back(p);
  return out;
}

}  // namespace nivorel::parser
