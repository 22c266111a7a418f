// Conversion of decimal number texts into doubles.
#pragma once

#include <optional>
#include <string_view>

namespace nivorel::util {

// The nearest double to a decimal text (digits, optional fraction, optional
// exponent, optional leading sign), ties to even; beyond the double range an
// infinity of the text's sign; below it the correctly rounded subnormal or
// zero. Independent of the process locale. nullopt when the whole text is not
// such a number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace nivorel::util
