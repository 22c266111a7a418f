// The parse tree: pairs are spans of the input tagged with a rule kind.
//
// A ParseTree owns a flat array of nodes and a view of the input (the input
// is never copied and must outlive the tree). A Pair is a cheap handle
// (tree pointer + index) that offers the rule kind, the text, the byte span,
// line/column of both ends and the inner pairs in source order.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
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

class Pair {
 public:
  Pair() = default;
  Pair(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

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
};

// One node of the flat tree; children are linked first-child/next-sibling.
struct PairNode {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  Rule rule = Rule::EOI;
};

class Pair::Iterator {
 public:
  Iterator(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  Pair operator*() const { return Pair(tree_, index_); }
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return index_ == o.index_; }
  bool operator!=(const Iterator& o) const { return index_ != o.index_; }

 private:
  const ParseTree* tree_;
  std::uint32_t index_;
};

class Pair::Inner {
 public:
  Inner(const ParseTree* tree, std::uint32_t first) : tree_(tree), first_(first) {}
  Iterator begin() const { return Iterator(tree_, first_); }
  Iterator end() const { return Iterator(tree_, PairNode::kNone); }
  bool empty() const { return first_ == PairNode::kNone; }

 private:
  const ParseTree* tree_;
  std::uint32_t first_;
};

// Storage for pair nodes whose new elements are left unwritten: the
// recognizer grows the array ahead of use and writes every field of a node
// as it makes it, so zero-filling first would only cost time.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PairNodes = std::vector<PairNode, UninitAllocator<PairNode>>;

class ParseTree {
 public:
  ParseTree() = default;
  ParseTree(std::string_view input, PairNodes nodes, std::uint32_t first_top)
      : input_(input), nodes_(std::move(nodes)), first_top_(first_top) {}
  ParseTree(std::string_view input, const std::vector<PairNode>& nodes, std::uint32_t first_top)
      : input_(input), nodes_(nodes.begin(), nodes.end()), first_top_(first_top) {}

  std::string_view input() const { return input_; }
  // The top-level pairs the start rule left (for `program`: one pair).
  Pair::Inner top() const { return Pair::Inner(this, first_top_); }
  const PairNode& node(std::uint32_t index) const { return nodes_[index]; }
  std::size_t size() const { return nodes_.size(); }

 private:
  std::string_view input_;
  PairNodes nodes_;
  std::uint32_t first_top_ = PairNode::kNone;
};

inline Pair::Iterator& Pair::Iterator::operator++() {
  index_ = tree_->node(index_).next_sibling;
  return *this;
}
inline Rule Pair::rule() const { return tree_->node(index_).rule; }
inline std::size_t Pair::start() const { return tree_->node(index_).start; }
inline std::size_t Pair::end() const { return tree_->node(index_).end; }
inline std::string_view Pair::text() const {
  const PairNode& n = tree_->node(index_);
  return tree_->input().substr(n.start, n.end - n.start);
}
inline Pair::Inner Pair::inner() const { return Inner(tree_, tree_->node(index_).first_child); }

}  // namespace nivorel::parser
