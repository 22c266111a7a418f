// Minimal UTF-8 decoding for the text routines of the front end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nivorel::util {

struct Utf8Char {
  char32_t cp;       // the code point; U+FFFD for an invalid sequence
  std::size_t len;   // bytes consumed (1 for an invalid byte)
  bool valid;
};

// Decodes the character starting at text[pos] (pos < text.size()). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of `cp` (a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace nivorel::util
