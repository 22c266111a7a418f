// Message texts of planning a flow. Both are of kind Internal: a plan keeps
// the error and a run returns it where it would have ordered the graphs.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::flow_exec::msg {

// --- ordering the graphs of a flow ---
inline constexpr util::Message<2> kDuplicateGraph{"duplicate graph name '{}' in flow '{}'"};
inline constexpr util::Message<2> kUnresolvedOrder{
    "unable to resolve graph execution order in flow '{}'; unresolved: {}"};

}  // namespace nivorel::engine::flow_exec::msg
