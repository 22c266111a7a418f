// One message mechanism for every stage: a message text whose number of
// holes is part of its type, and one `format` that fills them.
//
//   inline constexpr util::Message<1> kMissingAttr{"missing attr '{}'"};
//   std::string text = util::format(kMissingAttr, name);
//
// The constructor counts the holes at compile time and refuses a text whose
// count differs from the declared one; `format` refuses a call with the wrong
// number of arguments at compile time. A hole is `{}`; `{{` and `}}` stand for
// literal braces. Numbers go in through the display formatter (floats) or as
// plain decimals (integers); `util::Fixed{x, 6}` writes fixed decimals.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/number_format.hpp"

namespace nivorel::util {

namespace message_detail {
// Number of `{}` holes, or -1 for a malformed text (a lone brace).
consteval long count_holes(std::string_view t) {
  long n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{') {
      if (i + 1 < t.size() && t[i + 1] == '{') { ++i; continue; }
      if (i + 1 < t.size() && t[i + 1] == '}') { ++i; ++n; continue; }
      return -1;
    }
    if (t[i] == '}') {
      if (i + 1 < t.size() && t[i + 1] == '}') { ++i; continue; }
      return -1;
    }
  }
  return n;
}
// Called only in constant evaluation when a check fails: not a constant
// expression, so the compiler reports the offending declaration.
void message_text_has_wrong_number_of_holes();
}  // namespace message_detail

template <std::size_t N>
struct Message {
  std::string_view text;
  consteval Message(const char* t) : text(t) {  // NOLINT: implicit from a literal
    if (message_detail::count_holes(text) != static_cast<long>(N))
      message_detail::message_text_has_wrong_number_of_holes();
  }
};

// A float written with a fixed number of decimals.
struct Fixed {
  double value;
  int decimals;
};

namespace message_detail {
inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, char c) { out.push_back(c); }
inline void append_arg(std::string& out, double x) { append_display(out, x); }
void append_arg(std::string& out, Fixed x);
void append_unsigned(std::string& out, unsigned long long v);
void append_signed(std::string& out, long long v);
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void append_arg(std::string& out, I v) {
  if constexpr (std::is_signed_v<I>) append_signed(out, v);
  else append_unsigned(out, v);
}
// Appends the literal text between holes from `from`, stopping at the next
// hole; returns the position just past it (or npos at the end).
std::size_t append_until_hole(std::string& out, std::string_view text, std::size_t from);
}  // namespace message_detail

// Appends the filled message to `out`.
template <std::size_t N, class... Args>
  requires(sizeof...(Args) == N)
void format_to(std::string& out, const Message<N>& m, const Args&... args) {
  std::size_t pos = 0;
  ((pos = message_detail::append_until_hole(out, m.text, pos),
    message_detail::append_arg(out, args)),
   ...);
  message_detail::append_until_hole(out, m.text, pos);
}

template <std::size_t N, class... Args>
  requires(sizeof...(Args) == N)
[[nodiscard]] std::string format(const Message<N>& m, const Args&... args) {
  std::string out;
  out.reserve(m.text.size() + 16 * N);
  format_to(out, m, args...);
  return out;
}

}  // namespace nivorel::util
