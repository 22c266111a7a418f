/*
 * Formats doubles as display, debug or fixed-decimal text. shortest splits a magnitude into its
 * round-trip digits and exponent. append_plain places the decimal point, and append_special
 * handles NaN and infinities first.
 */
#include "util/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace nivorel::util {
namespace {

// Shortest round-trip digits of a finite, non-zero |x| and the decimal
// exponent of the first digit: x = 0.d1d2d3... * 10^(exp10 + 1).
struct ShortestDigits {
  char digits[32];
  int count = 0;
  int exp10 = 0;
};

// to_chars in scientific form without a precision gives the shortest round-trip digits. For
// example, 0.00125 gives "1.25e-03", which yields digits "125" and exp10 -3.
ShortestDigits shortest(double magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDigits out;
  size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') out.digits[out.count++] = text[i];
  }
  // The '+' is skipped because from_chars rejects a leading plus sign.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), out.exp10);
  return out;
}

bool append_special(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Writes the digits as a plain decimal; `min_fraction` forces ".0".
void append_plain(std::string& out, const ShortestDigits& d, bool min_fraction) {
  // Taking 0.00125 (point -2) gives "0.00125". For 1250 (point 4 ≥ 3 digits), "125" is padded to
  // "1250". For 12.5 (point 2), the point is placed after "12".
  int point = d.exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  if (point >= d.count) {
    out.append(d.digits, static_cast<size_t>(d.count));
    out.append(static_cast<size_t>(point - d.count), '0');
    if (min_fraction) out += ".0";
    return;
  }
  out.append(d.digits, static_cast<size_t>(point));
  out += '.';
  out.append(d.digits + point, static_cast<size_t>(d.count - point));
}

}  // namespace

void append_display(std::string& out, double x) {
  if (append_special(out, x)) return;
  if (std::signbit(x)) out += '-';
  // Zero is checked after the sign, so -0.0 prints "-0", and shortest never sees zero.
  if (x == 0) {
    out += '0';
    return;
  }
  append_plain(out, shortest(std::fabs(x)), false);
}

std::string fmt_display(double x) {
  std::string out;
  append_display(out, x);
  return out;
}

void append_debug(std::string& out, double x) {
  if (append_special(out, x)) return;
  if (std::signbit(x)) out += '-';
  double m = std::fabs(x);
  if (m == 0) {
    out += "0.0";
    return;
  }
  ShortestDigits d = shortest(m);
  // In exponent form, 2.5e-7 prints "2.5e-7". The exponent has no plus sign or padding.
  if (m >= 1e16 || m < 1e-4) {
    out += d.digits[0];
    if (d.count > 1) {
      out += '.';
      out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
    }
    out += 'e';
    out += std::to_string(d.exp10);
    return;
  }
  append_plain(out, d, true);
}

std::string fmt_debug(double x) {
  std::string out;
  append_debug(out, x);
  return out;
}

std::string fmt_fixed(double x, int decimals) {
  std::string out;
  if (append_special(out, x)) return out;
  char buf[512];
  // to_chars is independent of locale, unlike printf.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  out.assign(buf, res.ptr);
  return out;
}

}  // namespace nivorel::util
