// Texts inside printed tree values: double-quoted, with `\"`, `\\`, `\t`,
// `\r`, `\n` and `\0` escaped; every other non-printable character and every
// Grapheme_Extend character (combining marks) as `\u{hex}` (lower case, no
// leading zeros); a single quote and printable non-ASCII characters as they
// are. Input is UTF-8 (texts come from Python str values); a byte that does
// not begin a valid UTF-8 sequence prints as the replacement character U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nivorel::util {

void append_debug_string(std::string& out, std::string_view text);
[[nodiscard]] std::string debug_string(std::string_view text);

// Unicode character classes (pinned Unicode version, see unicode_tables.cpp).
[[nodiscard]] bool is_printable(char32_t c);
[[nodiscard]] bool is_grapheme_extend(char32_t c);
// The White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// Removes leading and trailing White_Space characters (UTF-8 aware).
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace nivorel::util
