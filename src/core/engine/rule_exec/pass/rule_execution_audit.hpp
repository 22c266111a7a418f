// What one application of a rule reports: the record a flow keeps for every
// rule it runs.
#pragma once

#include <cstddef>
#include <string>

namespace nivorel::engine::rule_exec {

struct RuleExecutionAudit {
  std::string rule;  // the rule's name
  std::string mode;  // "for_each" or "fixpoint"
  // Matches of the last pass.
  std::size_t matches = 0;
  // matches times the number of the rule's actions (let included),
  // saturating at the largest value instead of wrapping.
  std::size_t actions_executed = 0;

  bool operator==(const RuleExecutionAudit&) const = default;
};

}  // namespace nivorel::engine::rule_exec
