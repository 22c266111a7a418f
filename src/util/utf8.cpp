/*
 * Decodes one UTF-8 character at a byte offset by reading the lead byte's length and payload bits,
 * checking each continuation byte, then rejecting overlong forms, surrogates and values past
 * U+10FFFF. append_utf8 is the reverse and writes one to four bytes per code point. An invalid
 * sequence always consumes exactly one byte, so a caller stepping by len resynchronises on the
 * next byte.
 */
#include "util/utf8.hpp"

#include <string>

namespace nivorel::util {

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char kInvalid{0xFFFD, 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte's pattern gives the length, its payload bits and the smallest code point that
  // needs that many bytes; for example 0xC3 gives len 2, cp 3, min 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes (10xxxxxx) and bytes 0xF8 and above cannot start a character.
    return kInvalid;
  }
  if (pos + len > text.size()) return kInvalid;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits; C3 A9 gives (3 << 6) | 0x29 = U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // An overlong form such as C0 80 decodes to 0, which is below min, and is rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return {cp, len, true};
}

// Each branch covers the code points that fit the bit count of its length; U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace nivorel::util
