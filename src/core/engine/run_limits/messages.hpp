// Every message of run limits, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::run_limits::msg {

inline constexpr util::Message<0> kInterrupted{"run interrupted"};
// Rule name, matches stored, budget in MiB, bytes per match, then the
// clause on other runs' share (held_by_others).
inline constexpr util::Message<5> kMatchBudget{
    "rule '{}' reached {} matches, the most its budget of {} MiB of working memory holds at {} "
    "bytes per match{}; a rule pass stores every match before it runs any action"};
// Appended where a budget error names the budget, when other runs of the
// process hold part of it: MiB, rounded up.
inline constexpr util::Message<1> kHeldByOthers{" while other runs hold {} MiB of it"};

}  // namespace nivorel::engine::run_limits::msg
