// A failed parse: the farthest position reached and the rules expected there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/parser/pairs.hpp"
#include "frontend/parser/rule.hpp"

namespace nivorel::parser {

enum class SyntaxErrorKind : std::uint8_t {
  Expected,        // no rule matched: `expected` names what was tried
  NestingTooDeep,  // the input nests deeper than kMaxNestingDepth
  InputTooLarge,   // the input is longer than kMaxInputBytes
};

struct SyntaxError {
  std::size_t position = 0;   // byte offset into the input
  LineCol pos;                // line and column of `position`
  std::vector<Rule> expected; // sorted by kind number, no repeats; never empty
                              // for `program` (empty when kind is not
                              // Expected, or when a silent lexical rule run
                              // alone fails)
  std::string message;        // "expected ..." (or the bound that was crossed)
  std::string rendered;       // the six-line rendered text
  SyntaxErrorKind kind = SyntaxErrorKind::Expected;
};

// The error of a failed parse at byte `position`; `expected` is sorted and
// freed of repeats here.
SyntaxError make_expected_error(std::string_view input, std::size_t position,
                                std::vector<Rule> expected);

// The error of an input nesting deeper than kMaxNestingDepth, at the
// position where the bound was crossed.
SyntaxError make_nesting_error(std::string_view input, std::size_t position);

// The error of an input longer than kMaxInputBytes (reported at offset 0).
SyntaxError make_too_large_error(std::string_view input);

// "expected a", "expected a or b", "expected a, b, or c".
std::string expected_message(const std::vector<Rule>& expected);

// The six-line text: location, source line with an underline, message.
std::string render_syntax_error(std::string_view input, std::size_t position,
                                std::string_view message);

}  // namespace nivorel::parser
