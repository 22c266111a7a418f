// The texts of the front end's error displays: a validation diagnostic's
// frame and the names of the contexts it may carry.
#pragma once

#include "util/message.hpp"

namespace nivorel::errors::msg {

// Contexts: each name given between single quotes.
inline constexpr util::Message<1> kContextBeliefModel{"belief_model '{}'"};
inline constexpr util::Message<1> kContextEvidence{"evidence '{}'"};
inline constexpr util::Message<1> kContextRuleWhere{"rule '{}' where clause"};
inline constexpr util::Message<2> kContextRuleAction{"rule '{}' action '{}'"};
inline constexpr util::Message<2> kContextFlowMetric{"flow '{}' metric '{}'"};
inline constexpr util::Message<3> kContextPrunePredicate{"flow '{}' graph '{}' prune_edges {} predicate"};

// A diagnostic: "validation error[ [context]]: message[ (at l:c-l:c)]".
inline constexpr util::Message<0> kDiagnosticStart{"validation error"};
inline constexpr util::Message<0> kContextOpen{" ["};
inline constexpr util::Message<0> kContextClose{"]"};
inline constexpr util::Message<1> kDiagnosticText{": {}"};
inline constexpr util::Message<4> kDiagnosticSpan{" (at {}:{}-{}:{})"};

}  // namespace nivorel::errors::msg
