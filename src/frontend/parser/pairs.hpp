// The parse tree: pairs are spans of the input tagged with a rule kind.
//
// A ParseTree owns a flat array of stored pairs and a view of the input (the
// input is never copied and must outlive the tree). A Pair is a cheap handle
// (tree pointer, index, ladder level) that offers the rule kind, the text,
// the byte span, line/column of both ends and the inner pairs in source
// order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/parser/rule.hpp"

namespace nivorel::parser {

// Line and column, both counted from 1; the column counts code points.
struct LineCol {
  std::uint32_t line = 1;
  std::uint32_t col = 1;
};

// Line/column of a byte offset: line = 1 + line feeds before it, column =
// 1 + code points since the last line feed (a carriage return is an
// ordinary character).
LineCol line_col_at(std::string_view input, std::size_t offset);

class ParseTree;

// The expression ladder: the rules that stand one inside the other around
// every operand, outermost first. A pair of one of these whose only child
// is the next rule down (for postfix: its operand), starting where the
// child starts and ending where the blanks and comments after the child
// end, is not stored: the stored child counts it in `wraps`, and Pair shows
// it exactly as if it were there. Most operands are a single token wrapped
// in the whole ladder, so this keeps one stored pair where there were nine.
inline constexpr Rule kLadder[] = {Rule::expr,     Rule::or_expr,  Rule::and_expr,
                                   Rule::cmp_expr, Rule::add_expr, Rule::mul_expr,
                                   Rule::unary_expr, Rule::postfix};
inline constexpr std::uint32_t kLadderSize = sizeof(kLadder) / sizeof(kLadder[0]);

// The position of `r` in the ladder, or kLadderSize for a rule outside it.
constexpr std::uint32_t ladder_position(Rule r) {
  for (std::uint32_t i = 0; i < kLadderSize; ++i) {
    if (kLadder[i] == r) return i;
  }
  return kLadderSize;
}

class Pair {
 public:
  Pair() = default;
  // The pair stored at `index`, shown at its outermost level.
  Pair(const ParseTree* tree, std::uint32_t index);
  // The pair `level` levels above the one stored at `index` (0: the stored
  // pair itself); `level` is at most the stored pair's `wraps`.
  Pair(const ParseTree* tree, std::uint32_t index, std::uint8_t level)
      : tree_(tree), index_(index), level_(level) {}

  Rule rule() const;
  std::string_view text() const;
  std::size_t start() const;
  std::size_t end() const;
  LineCol start_pos() const;
  LineCol end_pos() const;

  class Iterator;
  class Inner;
  // The inner pairs, in source order.
  Inner inner() const;
  // Convenience: the inner pairs copied into a vector.
  std::vector<Pair> children() const;

  const ParseTree* tree() const { return tree_; }
  std::uint32_t index() const { return index_; }

 private:
  const ParseTree* tree_ = nullptr;
  std::uint32_t index_ = 0;
  std::uint8_t level_ = 0;
};

// One stored pair. Children are linked first-child/next-sibling.
struct PairNode {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  Rule rule = Rule::EOI;
  // Ladder pairs around this one that are not stored (see kLadder).
  std::uint8_t wraps = 0;
};

class Pair::Iterator {
 public:
  // Walks the sibling chain from `index`, each pair at its outermost level;
  // with a `level` (>= 0), yields only the pair at `index` at that level.
  Iterator(const ParseTree* tree, std::uint32_t index, int level = -1)
      : tree_(tree), index_(index), level_(level) {}
  Pair operator*() const {
    return level_ < 0 ? Pair(tree_, index_) : Pair(tree_, index_, static_cast<std::uint8_t>(level_));
  }
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return index_ == o.index_; }
  bool operator!=(const Iterator& o) const { return index_ != o.index_; }

 private:
  const ParseTree* tree_;
  std::uint32_t index_;
  int level_;
};

class Pair::Inner {
 public:
  Inner(const ParseTree* tree, std::uint32_t first, int level = -1)
      : tree_(tree), first_(first), level_(level) {}
  Iterator begin() const { return Iterator(tree_, first_, level_); }
  Iterator end() const { return Iterator(tree_, PairNode::kNone); }
  bool empty() const { return first_ == PairNode::kNone; }

 private:
  const ParseTree* tree_;
  std::uint32_t first_;
  int level_;
};

// Storage for stored pairs, grown with realloc: large blocks are moved by
// remapping, so growing never holds the old and the new copy at once, and
// room made ahead of use costs no memory until it is written.
class PairBuffer {
 public:
  PairBuffer() = default;
  explicit PairBuffer(const std::vector<PairNode>& nodes);
  PairBuffer(PairBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PairBuffer& operator=(PairBuffer&& other) noexcept {
    PairBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  PairBuffer(const PairBuffer&) = delete;
  PairBuffer& operator=(const PairBuffer&) = delete;
  ~PairBuffer();

  PairNode* data() { return data_; }
  const PairNode* data() const { return data_; }
  PairNode& operator[](std::size_t i) { return data_[i]; }
  const PairNode& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for `n` pairs (throws std::bad_alloc when it cannot).
  void reserve(std::size_t n);
  // The first `n` pairs are the ones in use; the rest of the room is given back.
  void finish(std::size_t n);
  // Sets the number of pairs in use (at most the capacity).
  void set_size(std::size_t n) { size_ = n; }

 private:
  PairNode* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class ParseTree {
 public:
  ParseTree() = default;
  ParseTree(std::string_view input, PairBuffer nodes, std::uint32_t first_top)
      : input_(input), nodes_(std::move(nodes)), first_top_(first_top) {}
  ParseTree(std::string_view input, const std::vector<PairNode>& nodes, std::uint32_t first_top)
      : input_(input), nodes_(nodes), first_top_(first_top) {}

  std::string_view input() const { return input_; }
  // The top-level pairs the start rule left (for `program`: one pair).
  Pair::Inner top() const { return Pair::Inner(this, first_top_); }
  const PairNode& node(std::uint32_t index) const { return nodes_[index]; }
  // Stored pairs (ladder pairs that are not stored are not counted).
  std::size_t size() const { return nodes_.size(); }

  // Where a ladder pair around the pair stored at `index` ends: after the
  // blanks and comments that follow the stored pair.
  std::size_t ladder_end(std::uint32_t index) const;

 private:
  std::string_view input_;
  PairBuffer nodes_;
  std::uint32_t first_top_ = PairNode::kNone;
};

inline Pair::Pair(const ParseTree* tree, std::uint32_t index)
    : tree_(tree), index_(index), level_(tree->node(index).wraps) {}

inline Pair::Iterator& Pair::Iterator::operator++() {
  index_ = level_ < 0 ? tree_->node(index_).next_sibling : PairNode::kNone;
  return *this;
}
inline Rule Pair::rule() const {
  const Rule stored = tree_->node(index_).rule;
  return level_ == 0 ? stored : kLadder[ladder_position(stored) - level_];
}
inline std::size_t Pair::start() const { return tree_->node(index_).start; }
inline std::size_t Pair::end() const {
  return level_ == 0 ? tree_->node(index_).end : tree_->ladder_end(index_);
}
inline std::string_view Pair::text() const {
  const std::size_t s = start();
  return tree_->input().substr(s, end() - s);
}
inline Pair::Inner Pair::inner() const {
  if (level_ > 0) return Inner(tree_, index_, level_ - 1);
  return Inner(tree_, tree_->node(index_).first_child);
}

}  // namespace nivorel::parser
