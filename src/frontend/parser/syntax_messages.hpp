// The messages of the recognizer's bounds, of a failed parse and of the
// expression builder's own checks.
#pragma once

#include "util/message.hpp"

namespace nivorel::parser::msg {

// Bounds on the input (limits.hpp): the number is the bound crossed.
inline constexpr util::Message<1> kNestingTooDeep{"nesting too deep: more than {} levels"};
inline constexpr util::Message<1> kInputTooLarge{"input too large: more than {} bytes"};
inline constexpr util::Message<1> kExpressionTooDeep{"expression too deep: more than {} levels"};

// A failed parse: "expected " and the rules tried, joined by the separators
// below ("a or b", "a, b, or c"); a failure with no rule recorded.
inline constexpr util::Message<1> kExpected{"expected {}"};
inline constexpr util::Message<0> kOrSeparator{" or "};
inline constexpr util::Message<0> kListSeparator{", "};
inline constexpr util::Message<0> kLastListSeparator{", or "};
inline constexpr util::Message<0> kUnknownParsingError{"unknown parsing error"};

// A pair of a kind the expression builder does not expect where it stands.
inline constexpr util::Message<1> kInvalidExpressionTree{"Invalid expression tree: {}"};

}  // namespace nivorel::parser::msg
