/*
 * Provides the runtime side of util::format. append_until_hole copies literal text up to the next
 * hole and collapses doubled braces. Integers are written as decimals via std::to_chars, and Fixed
 * values via fmt_fixed.
 */
#include "util/message.hpp"

#include <charconv>

namespace nivorel::util::message_detail {

std::size_t append_until_hole(std::string& out, std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out.push_back(c);  // escaped brace
      i += 2;
      continue;
    }
    // Compile-time hole counting ensures '}' follows, so "a{{b{}c" from 0 appends "a{b" and
    // returns 6.
    if (c == '{') return i + 2;  // a hole: "{}"
    out.push_back(c);
    ++i;
  }
  return text.size();
}

void append_arg(std::string& out, Fixed x) { out.append(fmt_fixed(x.value, x.decimals)); }

void append_unsigned(std::string& out, unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace nivorel::util::message_detail
