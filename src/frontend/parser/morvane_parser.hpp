// Entry point of the recognizer.
#pragma once

#include <string_view>

#include "frontend/parser/pairs.hpp"
#include "frontend/parser/rule.hpp"
#include "frontend/parser/syntax_error.hpp"
#include "util/result.hpp"

namespace nivorel::parser {

class MorvaneParser {
 public:
  // Runs `rule` from offset 0 of `input`. For `program` the whole input must
  // be consumed; for other kinds only a prefix is (a KW_X alias runs its
  // kw_X_tok rule). The tree keeps a view of `input`, which must outlive it,
  // and pairs point at the tree, which must stay where it is while they are
  // used. Input nesting deeper than kMaxNestingDepth (limits.hpp) fails with
  // a SyntaxError of kind NestingTooDeep.
  static util::Result<ParseTree, SyntaxError> parse(Rule rule, std::string_view input);
};

}  // namespace nivorel::parser
