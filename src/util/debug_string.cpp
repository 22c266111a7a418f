/*
 * Escapes text for printed tree values, classifies characters, and trims Unicode whitespace.
 * Printable ASCII is copied byte by byte. Anything else is decoded as UTF-8 and then escaped,
 * copied, or replaced with U+FFFD. The classification uses sorted range tables searched by binary
 * search.
 */
#include "util/debug_string.hpp"

#include <algorithm>
#include <span>

#include "util/unicode_tables.hpp"
#include "util/utf8.hpp"

namespace nivorel::util {
namespace {

// The table must be sorted and non-overlapping. Take ranges {0x00–0x1F, 0x7F–0x9F} and c=0x41: the
// first range with hi ≥ 0x41 starts at 0x7F, and since 0x7F > 0x41 the result is false.
bool in_ranges(std::span<const unicode_tables::CodePointRange> table, char32_t c) {
  // First range whose upper end is >= c.
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const unicode_tables::CodePointRange& r, char32_t v) {
                               return r.hi < v;
                             });
  return it != table.end() && it->lo <= c;
}

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

}  // namespace

bool is_printable(char32_t c) {
  // This ASCII fast path skips the table search for the common case.
  if (c >= 0x20 && c < 0x7F) return true;
  return !in_ranges(unicode_tables::non_printable(), c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;  // the first combining mark is U+0300
  return in_ranges(unicode_tables::grapheme_extend(), c);
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Leading trimming stops at the first invalid or non-whitespace sequence.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char ch = decode_utf8(text, begin);
    if (!ch.valid || !is_unicode_whitespace(ch.cp)) break;
    begin += ch.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character (at most 3 continuation bytes).
    std::size_t start = end - 1;
    // The scan walks back over at most three continuation bytes, and never past begin.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char ch = decode_utf8(text, start);
    // If the bytes found do not decode to a character ending exactly at end, trimming stops, so
    // malformed trailing bytes are kept.
    if (!ch.valid || start + ch.len != end || !is_unicode_whitespace(ch.cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void append_debug_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // Printable ASCII needs no decoding; only the quote and the backslash get a leading backslash.
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Utf8Char ch = decode_utf8(text, i);
    switch (ch.cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_grapheme_extend(ch.cp) || !is_printable(ch.cp)) {
          append_hex_escape(out, ch.cp);
        } else if (ch.valid) {
          out.append(text.substr(i, ch.len));
        } else {
          append_utf8(out, 0xFFFD);
        }
    }
    i += ch.len;
  }
  out.push_back('"');
}

std::string debug_string(std::string_view text) {
  std::string out;
  append_debug_string(out, text);
  return out;
}

}  // namespace nivorel::util
