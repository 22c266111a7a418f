// Every message that model selection reports, in one place.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::model_selection::msg {

inline constexpr util::Message<0> kNoCandidates{"select_model: candidate list must not be empty"};
inline constexpr util::Message<0> kNoSampleSize{
    "select_model: all candidates must have positive effective sample size"};
// The two sample sizes are written with exactly six decimals (util::Fixed).
inline constexpr util::Message<3> kSampleSizeMismatch{
    "select_model: candidates must share effective sample size; '{}' has n={} vs reference n={}"};
inline constexpr util::Message<1> kMissingGroup{"missing competing group {} while scoring model"};

}  // namespace nivorel::engine::model_selection::msg
