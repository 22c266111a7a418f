// The printed form of a table case whose identity is a source text: it
// becomes the case's test name (CTest lists one test per case), so it must
// stay on one line, short enough to read and select with `ctest -R`, and
// distinct for distinct texts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace nivorel::testing_support {

// `text` with control and non-ASCII bytes written as \n, \t or \xHH, and
// every run of more than eight equal characters written as `c{count}` (so
// "1" followed by 400 zeros reads "10{400}").
inline std::string case_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string one;
    if (c == '\n') {
      one = "\\n";
    } else if (c == '\t') {
      one = "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      one = hex;
    } else {
      one.assign(1, static_cast<char>(c));
    }
    if (run > 8) {
      out += one + "{" + std::to_string(run) + "}";
    } else {
      for (std::size_t k = 0; k < run; ++k) out += one;
    }
    i += run;
  }
  return out;
}

}  // namespace nivorel::testing_support
