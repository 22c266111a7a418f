// Unicode White_Space test for names written in source.
#pragma once

#include <string_view>

namespace nivorel::validate {

// True when the code point is in the Unicode White_Space set.
bool is_white_space(char32_t c);

// True when `text` (UTF-8) is empty once leading and trailing white space
// are removed, i.e. it holds nothing but White_Space characters.
bool is_blank(std::string_view text);

}  // namespace nivorel::validate
