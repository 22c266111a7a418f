// Small text routines shared by the declaration builders: reading the next
// identifier or string among a pair's inner pairs, removing the quotes of a
// string literal, copying the source a pair covers, reading a number token.
#pragma once

#include <string>
#include <string_view>

#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/pairs.hpp"
#include "util/message.hpp"

namespace nivorel::parser {

// A position among the inner pairs of one pair. The extract routines advance
// it in place, so consecutive calls read consecutive names and the pairs they
// pass over are skipped for good.
class PairCursor {
 public:
  explicit PairCursor(Pair parent) : it_(parent.inner().begin()), end_(parent.inner().end()) {}
  PairCursor(Pair::Iterator begin, Pair::Iterator end) : it_(begin), end_(end) {}

  bool done() const { return it_ == end_; }
  // Precondition: !done().
  Pair next() {
    Pair p = *it_;
    ++it_;
    return p;
  }

 private:
  Pair::Iterator it_;
  Pair::Iterator end_;
};

// The error value every builder returns: a parse error holding `message`.
errors::FrontendError build_error(std::string_view message);

// The text of the next `ident` pair, or a parse error holding `message` when
// none is left.
BuildResult<std::string> extract_ident(PairCursor& pairs, util::Message<0> message);

// The text of the next `string` pair with its quotes removed, or a parse
// error holding `message` when none is left.
BuildResult<std::string> extract_string(PairCursor& pairs, util::Message<0> message);

// `text` without every leading and every trailing double quote. Escapes
// inside stay exactly as written.
std::string unquote_string(std::string_view text);
// The same, as a view into `text` (no copy).
std::string_view unquoted_view(std::string_view text);

// A copy of the source text the pair covers, from its start offset up to its
// end offset.
std::string block_src(Pair pair, std::string_view source);

// The nearest double to a decimal text, or a description of why the text
// does not read ("cannot parse float from empty string", "invalid float
// literal"), which callers embed in their own messages.
util::Result<double, std::string_view> read_float(std::string_view text);

// The nearest double to a number token's text, or the parse error
// "Invalid number: {}" with the description read_float gives.
BuildResult<double> parse_number(std::string_view text);

// True when `text`, with every Unicode White_Space character removed, begins
// with `prefix` (compared byte for byte). Nothing is copied.
bool starts_with_ignoring_white_space(std::string_view text, std::string_view prefix);

}  // namespace nivorel::parser
