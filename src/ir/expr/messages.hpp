// The messages of the shared binary operators (ops.hpp) when they refuse an
// operation; the evaluators report them through ops.hpp's refusal functions.
#pragma once

#include "util/message.hpp"

namespace nivorel::expr::msg {

// Rule, prune and node-level metric expressions: the operands, the
// operator's symbol and the right operand ("inf * 2").
inline constexpr util::Message<0> kDivisionByZero{"division by zero"};
inline constexpr util::Message<3> kNonFiniteBinary{
    "binary operation produced non-finite value: {} {} {}"};

// Flow-level metric expressions: the non-finite result.
inline constexpr util::Message<0> kMetricDivisionByZero{"division by zero in metric expression"};
inline constexpr util::Message<1> kMetricNonFinite{"metric expression produced non-finite value: {}"};

}  // namespace nivorel::expr::msg
