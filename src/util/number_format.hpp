// The two ways numbers are written into texts the system shows.
#pragma once

#include <string>

namespace nivorel::util {

// Display form, used wherever a message shows a number: the shortest digits
// that read back to the same double, without an exponent, without a fraction
// when whole. 1.0 -> "1", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN",
// infinities -> "inf" / "-inf".
std::string fmt_display(double x);
void append_display(std::string& out, double x);

// Debug form, used inside the printed form of tree values: at least one
// fractional digit ("7.0", "-0.0"), exponent form when |x| >= 1e16 or
// 0 < |x| < 1e-4 ("1e-5", "2.5e-7", "1e16"), "NaN", "inf", "-inf".
std::string fmt_debug(double x);
void append_debug(std::string& out, double x);

// Fixed number of decimals, rounded to nearest ("{:.6}" style), independent
// of the process locale.
std::string fmt_fixed(double x, int decimals);

}  // namespace nivorel::util
