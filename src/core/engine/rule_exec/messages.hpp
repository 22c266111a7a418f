// Every message of rule matching and rule passes.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::rule_exec::msg {

using util::Message;

inline constexpr Message<0> kNoPatterns{"rule must have at least one pattern"};
inline constexpr Message<0> kMissingSrcNode{"missing src node"};
inline constexpr Message<0> kMissingDstNode{"missing dst node"};
inline constexpr Message<1> kUnknownMode{
    "unknown rule mode: '{}' (expected 'for_each' or 'fixpoint')"};
inline constexpr Message<2> kNoConvergence{
    "Fixpoint rule '{}' did not converge after {} iterations"};
// What a pass was building when memory ran out (run_limits/building.hpp).
inline constexpr Message<1> kStoringMatches{"storing the matches of rule '{}'"};
inline constexpr Message<1> kRunningActions{"running the actions of rule '{}'"};

}  // namespace nivorel::engine::rule_exec::msg
