/*
 * Tests code points against a fixed White_Space set, and decides blankness by decoding UTF-8 one
 * code point at a time.
 */
#include "frontend/validate/white_space.hpp"

#include <cstddef>

namespace nivorel::validate {

bool is_white_space(char32_t c) {
  // Besides the single values, it accepts two ranges: 0x09 to 0x0D and 0x2000 to 0x200A.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text holds no code point, so it is blank. The first character that is not white space ends
// the scan with false.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t len = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F;
      len = 3;
    } else {
      c = b0 & 0x07;
      len = 4;
    }
    if (i + len > text.size()) return false;  // truncated sequence: not white space
    // Appends the low six bits of each following byte. For example, 0xC2 0xA0 starts with c =
    // 0x02, then (0x02 << 6) | 0x20 = 0xA0, which is in the set.
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace nivorel::validate
