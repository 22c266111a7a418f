#include "frontend/parser/text_routines.hpp"

#include <algorithm>

#include "frontend/parser/decl_messages.hpp"
#include "frontend/util/number_parse.hpp"

namespace nivorel::parser {

errors::FrontendError build_error(std::string message) {
  return errors::FrontendError::parse(std::move(message));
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

BuildResult<std::string> extract_ident(PairCursor& pairs, std::string_view message) {
  Pair found;
  if (!seek(pairs, Rule::ident, found)) return util::fail(build_error(std::string(message)));
  return std::string(found.text());
}

BuildResult<std::string> extract_string(PairCursor& pairs, std::string_view message) {
  Pair found;
  if (!seek(pairs, Rule::string, found)) return util::fail(build_error(std::string(message)));
  return std::string(unquoted_view(found.text()));
}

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
  std::size_t end = std::min(std::max(pair.end(), start), source.size());
  return std::string(source.substr(start, end - start));
}

BuildResult<double> parse_number(std::string_view text) {
  if (auto value = util::parse_decimal(text)) return *value;
  return util::fail(build_error(
      decl_msg::fill(decl_msg::kInvalidNumber, text.empty() ? decl_msg::kEmptyFloat : decl_msg::kInvalidFloat)));
}

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point at `i` and advances past it. A byte that does not
// begin a well-formed sequence is read as U+FFFD (never white space).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 1) {
    ++i;
    return b0;
  }
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

bool starts_with_ignoring_white_space(std::string_view text, std::string_view prefix) {
  std::size_t matched = 0;
  std::size_t i = 0;
  while (matched < prefix.size()) {
    if (i >= text.size()) return false;
    const std::size_t at = i;
    char32_t c = next_code_point(text, i);
    if (is_white_space(c)) continue;
    // The prefixes are ASCII, so a multi-byte character never matches.
    if (i - at != 1 || text[at] != prefix[matched]) return false;
    ++matched;
  }
  return true;
}

}  // namespace nivorel::parser
