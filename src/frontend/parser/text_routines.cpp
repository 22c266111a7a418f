/*
 * Shared text helpers of the declaration builders. build_error wraps a message as a FrontendError
 * parse error. extract_ident and extract_string move a PairCursor past pairs of other kinds to the
 * next wanted one, so a run of calls reads names in source order and never revisits a skipped
 * pair. read_float gives a short reason, which parse_number wraps into a parse error.
 */
#include "frontend/parser/text_routines.hpp"

#include <algorithm>

#include "frontend/parser/decl_messages.hpp"
#include "util/debug_string.hpp"
#include "util/number_parse.hpp"
#include "util/utf8.hpp"

namespace nivorel::parser {

errors::FrontendError build_error(std::string_view message) {
  return errors::FrontendError::parse(std::string(message));
}

namespace {

// Advances past pairs of other kinds to the next pair of `kind`; false when
// the cursor runs out first.
bool seek(PairCursor& pairs, Rule kind, Pair& found) {
  while (!pairs.done()) {
    Pair p = pairs.next();
    if (p.rule() == kind) {
      found = p;
      return true;
    }
  }
  return false;
}

}  // namespace

BuildResult<std::string> extract_ident(PairCursor& pairs, util::Message<0> message) {
  Pair found;
  if (!seek(pairs, Rule::ident, found)) return util::fail(build_error(util::format(message)));
  return std::string(found.text());
}

BuildResult<std::string> extract_string(PairCursor& pairs, util::Message<0> message) {
  Pair found;
  if (!seek(pairs, Rule::string, found)) return util::fail(build_error(util::format(message)));
  return std::string(unquoted_view(found.text()));
}

// Example: the text "abc" (with its quotes) gives first 1 and last 3, so substr(1, 3) is abc. A
// text made only of quotes has no such character and yields an empty view.
std::string_view unquoted_view(std::string_view text) {
  std::size_t first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::string unquote_string(std::string_view text) { return std::string(unquoted_view(text)); }

std::string block_src(Pair pair, std::string_view source) {
  // Clamped, so a source that is not the one the pair came from cannot read
  // out of bounds.
  std::size_t start = std::min(pair.start(), source.size());
  // End is raised to at least start before clamping, so the length never wraps. For example, start
  // 10 and end 4 with an 8-byte source give start 8, end 8 and an empty copy.
  std::size_t end = std::min(std::max(pair.end(), start), source.size());
  return std::string(source.substr(start, end - start));
}

util::Result<double, std::string_view> read_float(std::string_view text) {
  if (text.empty()) return util::fail(msg::kEmptyFloat.text);
  if (auto value = util::parse_decimal(text)) return *value;
  return util::fail(msg::kInvalidFloat.text);
}

BuildResult<double> parse_number(std::string_view text) {
  auto value = read_float(text);
  if (!value) return util::fail(build_error(util::format(msg::kInvalidNumber, value.error())));
  return *value;
}

// Walks text one UTF-8 character at a time, skipping white space and matching the rest against
// prefix; an empty prefix returns true at once. Example: text " a\tb" with prefix "ab" skips the
// space and the tab and returns true.
bool starts_with_ignoring_white_space(std::string_view text, std::string_view prefix) {
  std::size_t matched = 0;
  std::size_t i = 0;
  while (matched < prefix.size()) {
    if (i >= text.size()) return false;
    const util::Utf8Char ch = util::decode_utf8(text, i);
    const std::size_t at = i;
    i += ch.len;
    // Invalid sequences are never treated as white space, so a one-byte invalid character is
    // compared like any other byte.
    if (ch.valid && util::is_unicode_whitespace(ch.cp)) continue;
    // The prefixes are ASCII, so a multi-byte character never matches.
    if (ch.len != 1 || text[at] != prefix[matched]) return false;
    ++matched;
  }
  return true;
}

}  // namespace nivorel::parser
