// Every message of run limits, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::run_limits::msg {

inline constexpr util::Message<0> kInterrupted{"run interrupted"};
// Rule name, matches stored, budget in MiB, bytes per match.
inline constexpr util::Message<4> kMatchBudget{
    "rule '{}' reached {} matches, the most its budget of {} MiB of working memory holds at {} "
    "bytes per match; a rule pass stores every match before it runs any action"};

}  // namespace nivorel::engine::run_limits::msg
