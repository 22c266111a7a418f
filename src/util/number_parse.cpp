#include "util/number_parse.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace nivorel::util {
namespace {

// strtod reads LC_NUMERIC, which Python code may change: read with a "C"
// locale made once instead.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts [+-]? digits ('.' digits?)? ([eE] [+-]? digits)? and also a
// fraction with no integer digits (".5"); rejects hex, inf, nan and spaces,
// which strtod would otherwise take.
bool is_decimal_text(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(t[i])) ++i, ++int_digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  if (!is_decimal_text(text)) return std::nullopt;
  std::string buf(text);  // strtod needs a terminated string
  char* end = nullptr;
  double value = strtod_l(buf.c_str(), &end, c_locale());
  if (end != buf.c_str() + buf.size()) return std::nullopt;
  // glibc rounds correctly, returns +-HUGE_VAL (infinity) on overflow and the
  // rounded subnormal or zero on underflow; errno is deliberately ignored.
  return value;
}

}  // namespace nivorel::util
