// Message texts of the flow driver and of graph expressions and pipeline
// steps. All are of kind Internal: each names something a flow cannot
// resolve while it runs.
#pragma once

#include <string_view>

#include "util/message.hpp"

namespace nivorel::engine::flow_exec::msg {

// --- running a flow ---
inline constexpr util::Message<1> kUnknownFlow{"unknown flow '{}'"};
inline constexpr util::Message<1> kGraphNotInPrior{
    "graph '{}' not found in prior flow exports or snapshots"};
inline constexpr util::Message<1> kUnknownStartGraph{"unknown start graph '{}'"};
inline constexpr util::Message<1> kUnknownExportGraph{"unknown graph '{}' in export"};

// --- graph expressions ---
inline constexpr util::Message<1> kUnknownEvidence{"unknown evidence '{}'"};
inline constexpr util::Message<1> kCandidateUnavailable{
    "select_model candidate graph '{}' is not available"};
inline constexpr util::Message<0> kSelectedMissing{"selected model graph missing after selection"};

// --- pipeline steps ---
inline constexpr util::Message<1> kUnknownRule{"unknown rule '{}'"};
inline constexpr util::Message<1> kUnknownRuleInRuleset{"unknown rule '{}' in ruleset"};

// --- labels of the records a pipeline step leaves ---
inline constexpr util::Message<1> kApplyRuleLabel{"apply_rule#{}"};
inline constexpr util::Message<2> kApplyRulesetLabel{"apply_ruleset#{}[{}]"};
inline constexpr util::Message<1> kInferBeliefsLabel{"infer_beliefs#{}"};
inline constexpr std::string_view kBeliefPropagationAlgorithm = "loopy_sum_product";

}  // namespace nivorel::engine::flow_exec::msg
