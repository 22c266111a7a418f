// A failed parse: the farthest position reached and the rules expected there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/parser/pairs.hpp"
#include "frontend/parser/rule.hpp"

namespace nivorel::parser {

struct SyntaxError {
  std::size_t position = 0;   // byte offset into the input
  LineCol pos;                // line and column of `position`
  std::vector<Rule> expected; // sorted by kind number, no repeats, never empty
  std::string shown_line;     // the source line, carriage returns and line feeds removed
  std::string message;        // "expected ..."
  std::string rendered;       // the six-line rendered text
};

}  // namespace nivorel::parser
