// The default limit on the working memory of one propagation.
#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/run_limits/match_budget.hpp"

namespace nivorel::engine::belief_propagation {

std::uint64_t default_working_memory_budget() { return run_limits::default_working_memory(); }

}  // namespace nivorel::engine::belief_propagation
