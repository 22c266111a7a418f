// The named values a rule expression reads: a variable of the match bound
// to a node or an edge, and a named number (a let value or an imported
// metric value). Names view text that outlives the evaluation (the rule's
// patterns and actions, the flow's imports).
#pragma once

#include <string_view>

#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::rule_exec {

// A match representation's entries: every other one is made of them, and
// the expression readers and the reference context read them.
struct NodeBinding {
  std::string_view name;
  graph::NodeId id;
};
struct EdgeBinding {
  std::string_view name;
  graph::EdgeId id;
};
struct NamedValue {
  std::string_view name;
  double value;
};

}  // namespace nivorel::engine::rule_exec
