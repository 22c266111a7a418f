// A small parsing-expression runtime: grammar rules are types built from
// combinator templates, each with a static match function `m<Mode>(Ctx&)`.
//
// Semantics the grammar relies on:
// - Positions are byte offsets into the input; the input is never copied.
// - Every element either matches and moves the position, or fails and
//   leaves the position and the pair list exactly as it found them.
// - The implicit skip (whitespace and comments) runs only outside an atomic
//   context: between the elements of a sequence, and before every
//   repetition of `e*` after the first (given back when that repetition
//   fails). `e+` is `e ~ e*`, so the skip after its first match stays.
// - Normal and atomic rules leave a pair and record their failures, but only
//   outside any atomic context and outside any look-ahead. Silent rules
//   leave nothing and run in their caller's context; atomic rules run their
//   body in an atomic context.
// - Failures are recorded so that the error names the rules that failed at
//   the farthest position (see Ctx::track).
//
// The context (atomic, look-ahead) is a template parameter, so no rule pays
// at run time for a mode it does not run in. Pairs are appended to one flat
// buffer in post-order and truncated when an element fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/parser/limits.hpp"
#include "frontend/parser/pairs.hpp"
#include "frontend/parser/rule.hpp"

// Combinators are glue: they are always inlined into the rule that uses
// them, so that a rule costs one stack frame at most.
#define NIVOREL_PEG_INLINE [[gnu::always_inline]] inline

namespace nivorel::parser::peg {

// Context flags, combined into the Mode template parameter.
inline constexpr unsigned kPlain = 0;
inline constexpr unsigned kAtomic = 1;
inline constexpr unsigned kLookahead = 2;

// Byte length of the character at `p`: a well-formed UTF-8 sequence counts
// as one character; a malformed byte counts as a character of its own, so
// an ASCII byte is never swallowed into a neighbouring sequence.
inline std::uint32_t char_len(const char* s, std::uint32_t p, std::uint32_t n) {
  const auto b = static_cast<unsigned char>(s[p]);
  if (b < 0x80) return 1;
  std::uint32_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len > n - p) return 1;
  for (std::uint32_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// The end of the blanks and comments from `p` on (defined below).
inline std::uint32_t skip_trivia_from(const char* s, std::uint32_t n, std::uint32_t p);

struct Ctx {
  explicit Ctx(std::string_view input)
      : in(input.data()), len(static_cast<std::uint32_t>(input.size())) {}

  const char* in;
  std::uint32_t len;
  std::uint32_t pos = 0;
  // The pairs made so far, in post-order (a pair is stored when it closes,
  // after its children): nodes[0, count()). The buffer is grown ahead of
  // use, so that appending is a capacity test and a few stores, inlined.
  // Until its parent closes, a stored pair keeps in next_sibling the index
  // where its own subtree begins; closing the parent links the children.
  PairBuffer nodes;
  std::uint32_t used = 0;

  // Farthest position where a recorded rule failed, and the rules that
  // failed there (unsorted, may repeat).
  std::uint32_t err_pos = 0;
  std::vector<Rule> expected;

  // Nesting levels open right now. A level counts as crossing the bound
  // only once something is matched inside it: merely trying a nested
  // construct where none stands (an argument list that turns out empty)
  // must not fail a program that is exactly at the bound. Every recursive
  // cycle of the grammar matches a token before it recurses, so the depth
  // never runs more than one level past the bound. Once crossed, the parse
  // is aborted: every further rule call fails at once. Merely failing the
  // token instead would let an enclosing rule take the rest of the input
  // some other way, and so accept it with a tree the bound bent.
  std::uint32_t depth = 0;
  bool aborted = false;
  std::uint32_t abort_pos = 0;

  // Stores a closed pair whose children (already linked) begin at
  // `first_child`, and whose subtree begins at `subtree`.
  // (Fields are written in place: a temporary node per rule would cost
  // stack in every frame that inlines a rule.)
  NIVOREL_PEG_INLINE void store(Rule r, std::uint32_t start, std::uint32_t end,
                                std::uint32_t first_child, std::uint32_t subtree) {
    if (used == nodes.capacity()) [[unlikely]] grow();
    PairNode& d = nodes[used];
    d.start = start;
    d.end = end;
    d.first_child = first_child;
    d.next_sibling = subtree;
    d.rule = r;
    d.wraps = 0;
    ++used;
  }

  [[gnu::noinline]] void grow() { nodes.reserve(nodes.capacity() < 64 ? 64 : nodes.capacity() * 2); }

  std::uint32_t count() const { return used; }
  // Drops the pairs from index `n` on.
  void truncate(std::uint32_t n) { used = n; }
  // The pairs made, handed over.
  PairBuffer take_nodes() {
    nodes.finish(used);
    return std::move(nodes);
  }

  // Number of rules recorded at position `s`.
  std::uint32_t count_at(std::uint32_t s) const {
    return err_pos == s ? static_cast<std::uint32_t>(expected.size()) : 0;
  }

  // Records the failure of rule `r` begun at `s`; `before` is count_at(s)
  // taken when `r` began.
  void track(Rule r, std::uint32_t s, std::uint32_t before) {
    const std::uint32_t now = count_at(s);
    // Exactly one rule recorded at s while r ran: it speaks for r.
    if (now == before + 1) return;
    if (s == err_pos) {
      // Several (or none) recorded at s: r replaces them.
      expected.resize(before);
    } else if (s > err_pos) {
      expected.clear();
      err_pos = s;
    }
    if (s == err_pos) expected.push_back(r);
  }

  // Closes a pair of rule `r` that began at `start`, when the pairs stored
  // since `mark` are its descendants: links its children, then stores it,
  // or, for a ladder pair that only wraps its one child, counts it in the
  // child's `wraps` instead (see kLadder). The child is checked to stand
  // exactly where the pair would, so what Pair shows is always what a
  // stored pair would have been.
  template <Rule R>
  void close(std::uint32_t start, std::uint32_t mark) {
    const std::uint32_t n = count();
    if constexpr (ladder_position(R) < kLadderSize) {
      if (n > mark) {
        PairNode& child = nodes[n - 1];
        const Rule child_top =
            child.wraps == 0 ? child.rule : kLadder[ladder_position(child.rule) - child.wraps];
        if (child.next_sibling == mark && child.start == start &&
            ladder_position(child_top) == ladder_position(R) + 1 &&
            pos == skip_trivia_from(in, len, child.end)) {
          ++child.wraps;
          return;
        }
      }
    }
    const std::uint32_t first_child = link_children(mark, n);
    store(R, start, pos, first_child, mark);
  }

  // Links the closed pairs from `first` up to `n` as one sibling chain and
  // returns the first of them (kNone when there is none).
  std::uint32_t link_children(std::uint32_t first, std::uint32_t n) {
    PairNode* d = nodes.data();
    std::uint32_t following = PairNode::kNone;
    std::uint32_t end = n;
    while (end > first) {
      const std::uint32_t root = end - 1;
      end = d[root].next_sibling;  // where the subtree of `root` begins
      d[root].next_sibling = following;
      following = root;
    }
    return following;
  }

  // Called before a token is taken at position `p`: false (and the parse
  // aborted) when that token would stand deeper than the bound.
  NIVOREL_PEG_INLINE bool may_consume(std::uint32_t p) {
    if (depth <= kMaxNestingDepth) [[likely]] return true;
    abort_at(p);
    return false;
  }

  void abort_at(std::uint32_t p) {
    if (!aborted) {
      aborted = true;
      abort_pos = p;
    }
  }
};

// ---------------------------------------------------------------------------
// The implicit skip: `WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*` with
// WHITESPACE = " " | "\t" | "\r" | "\n", COMMENT = "//" up to a line feed or
// the end, or "/*" up to the first "*/". An unterminated block comment is
// not skipped. Written by hand: it runs between almost every two tokens.

inline bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

inline std::uint32_t skip_trivia_from(const char* s, std::uint32_t n, std::uint32_t p) {
  for (;;) {
    while (p < n && is_space(s[p])) ++p;
    if (p + 1 < n && s[p] == '/') {
      if (s[p + 1] == '/') {
        const void* nl = std::memchr(s + p + 2, '\n', n - p - 2);
        p = nl ? static_cast<std::uint32_t>(static_cast<const char*>(nl) - s) : n;
        continue;
      }
      if (s[p + 1] == '*') {
        std::uint32_t q = p + 2;
        bool closed = false;
        while (q + 1 < n) {
          const void* star = std::memchr(s + q, '*', n - 1 - q);
          if (!star) break;
          q = static_cast<std::uint32_t>(static_cast<const char*>(star) - s);
          if (s[q + 1] == '/') {
            closed = true;
            break;
          }
          ++q;
        }
        if (!closed) break;
        p = q + 2;
        continue;
      }
    }
    break;
  }
  return p;
}

inline void skip_trivia(Ctx& c) { c.pos = skip_trivia_from(c.in, c.len, c.pos); }

template <unsigned M>
inline void skip(Ctx& c) {
  if constexpr (!(M & kAtomic)) skip_trivia(c);
}

// ---------------------------------------------------------------------------
// Terms.

template <std::size_t N>
struct Text {
  char s[N];
  constexpr Text(const char (&a)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
  }
  static constexpr std::size_t size = N - 1;
};

// An exact, case-sensitive literal.
template <Text T>
struct Lit {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    constexpr std::size_t n = decltype(T)::size;
    if (c.len - c.pos < n) return false;
    if constexpr (n == 1) {
      if (c.in[c.pos] != T.s[0]) return false;
    } else {
      if (std::memcmp(c.in + c.pos, T.s, n) != 0) return false;
    }
    if constexpr ((M & (kAtomic | kLookahead)) == 0) {
      if (!c.may_consume(c.pos)) return false;
    }
    c.pos += static_cast<std::uint32_t>(n);
    return true;
  }
};

// One ASCII character accepted by `Pred`.
template <bool (*Pred)(unsigned char)>
struct Class {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    if (c.pos >= c.len || !Pred(static_cast<unsigned char>(c.in[c.pos]))) return false;
    if constexpr ((M & (kAtomic | kLookahead)) == 0) {
      if (!c.may_consume(c.pos)) return false;
    }
    ++c.pos;
    return true;
  }
};

constexpr bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
constexpr bool is_alpha(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
constexpr bool is_alnum(unsigned char ch) { return is_digit(ch) || is_alpha(ch); }

using ASCII_DIGIT = Class<is_digit>;
using ASCII_ALPHA = Class<is_alpha>;
using ASCII_ALPHANUMERIC = Class<is_alnum>;

// Any one character; fails only at the end of the input.
struct ANY {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    if (c.pos >= c.len) return false;
    if constexpr ((M & (kAtomic | kLookahead)) == 0) {
      if (!c.may_consume(c.pos)) return false;
    }
    c.pos += char_len(c.in, c.pos, c.len);
    return true;
  }
};

struct SOI {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    return c.pos == 0;
  }
};

// The end of the input, consuming nothing (the body of the EOI rule).
struct AtEnd {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    return c.pos == c.len;
  }
};

// ---------------------------------------------------------------------------
// Operators.

// a ~ b ~ ...: the skip runs between consecutive elements.
template <class First, class... Rest>
struct Seq {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    const std::uint32_t p = c.pos;
    const std::uint32_t n = c.count();
    if (unguarded<M>(c)) return true;
    c.pos = p;
    c.truncate(n);
    return false;
  }

  // Without restoring on failure: for a rule whose whole body is this
  // sequence, the rule restores (one saved position less per frame).
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool unguarded(Ctx& c) {
    return First::template m<M>(c) && ((skip<M>(c), Rest::template m<M>(c)) && ...);
  }
};

template <class T>
inline constexpr bool kIsSeq = false;
template <class... Es>
inline constexpr bool kIsSeq<Seq<Es...>> = true;

// a | b | ...: the first alternative that matches is taken for good.
template <class... Alts>
struct Alt {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    return (Alts::template m<M>(c) || ...);
  }
};

// e?
template <class E>
struct Opt {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    E::template m<M>(c);
    return true;
  }
};

// e*: the skip before each repetition after the first belongs to that
// repetition and is given back when it fails.
template <class E>
struct Star {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    if (!E::template m<M>(c)) return true;
    for (;;) {
      const std::uint32_t p = c.pos;
      skip<M>(c);
      const std::uint32_t q = c.pos;
      if (!E::template m<M>(c)) {
        c.pos = p;
        return true;
      }
      // A repetition that consumed nothing would repeat forever. The
      // grammar has none; should one appear, its match stands, once.
      if (c.pos == q) return true;
    }
  }
};

// e+ = e ~ e*: the skip after the first match is the sequence's own.
template <class E>
struct Plus {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    if (!E::template m<M>(c)) return false;
    skip<M>(c);
    return Star<E>::template m<M>(c);
  }
};

// !e: consumes nothing; nothing inside leaves pairs or records failures.
template <class E>
struct Not {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    const std::uint32_t p = c.pos;
    const bool matched = E::template m<M | kLookahead>(c);
    c.pos = p;
    return !matched;
  }
};

// Opens one nesting level around `E` (see Ctx::depth).
template <class E>
struct Nest {
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    ++c.depth;
    const bool ok = E::template m<M>(c);
    --c.depth;
    return ok;
  }
};

// ---------------------------------------------------------------------------
// Rules.

// Where a rule's code goes. Deep nesting recurses through rule calls, and
// each out-of-line rule costs a stack frame per level; the expression ladder
// is therefore flattened into the few rules where a nesting level opens.
enum class Frame : std::uint8_t {
  Auto,    // the compiler decides
  Inline,  // always inlined into the calling rule
  Own,     // never inlined: a frame of its own
};

// A rule that leaves a pair. Outside an atomic context and a look-ahead it
// appends its pair, runs its body and records its failure; elsewhere it
// only runs its body (atomic rules run it in an atomic context).
template <Rule R, class Body, bool IsAtomic, Frame F = Frame::Auto>
struct PairRule {
  static constexpr Rule kind = R;

  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    if constexpr ((M & (kAtomic | kLookahead)) != 0) {
      return Body::template m<M | (IsAtomic ? kAtomic : 0)>(c);
    } else if constexpr (F == Frame::Inline) {
      return run_inline(c);
    } else if constexpr (F == Frame::Own) {
      return run_own(c);
    } else {
      return run(c);
    }
  }

 private:
  [[gnu::always_inline]] static bool run_inline(Ctx& c) { return body(c); }
  [[gnu::noinline]] static bool run_own(Ctx& c) { return body(c); }
  static bool run(Ctx& c) { return body(c); }

  NIVOREL_PEG_INLINE static bool body(Ctx& c) {
    if (c.aborted) return false;
    const std::uint32_t start = c.pos;
    const std::uint32_t before = c.count_at(start);
    if constexpr (IsAtomic) {
      // An atomic body leaves no pairs: append the pair only on success.
      // A token: it may not stand deeper than the nesting bound.
      if (Body::template m<kAtomic>(c)) {
        if (!c.may_consume(start)) {
          c.pos = start;
          return false;
        }
        c.store(R, start, c.pos, PairNode::kNone, c.count());
        return true;
      }
      c.track(R, start, before);
      return false;
    } else {
      const std::uint32_t mark = c.count();
      bool ok;
      if constexpr (kIsSeq<Body>) {
        ok = Body::template unguarded<kPlain>(c);
      } else {
        ok = Body::template m<kPlain>(c);
      }
      if (ok) {
        c.template close<R>(start, mark);
        return true;
      }
      c.pos = start;
      c.truncate(mark);
      c.track(R, c.pos, before);
      return false;
    }
  }

};

template <Rule R, class Body, Frame F = Frame::Auto>
using NormalRule = PairRule<R, Body, false, F>;
template <Rule R, class Body>
using AtomicRule = PairRule<R, Body, true>;

// Leaves no pair and records nothing; runs in its caller's context.
template <Rule R, class Body>
struct SilentRule {
  static constexpr Rule kind = R;
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    return Body::template m<M>(c);
  }
};

// Leaves no pair and runs its body in an atomic context.
template <Rule R, class Body>
struct SilentAtomicRule {
  static constexpr Rule kind = R;
  template <unsigned M>
  NIVOREL_PEG_INLINE static bool m(Ctx& c) {
    return Body::template m<M | kAtomic>(c);
  }
};

}  // namespace nivorel::parser::peg
