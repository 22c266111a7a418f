/*
 * Gives the depth-first pattern join a non-template entry point, with the sink passed as a
 * MatchSink instead of a template parameter.
 */
#include "core/engine/rule_exec/match/join.hpp"

namespace nivorel::engine::rule_exec {

// Returns false when the sink or a run-limits stop ends the join early, and true otherwise,
// including for no patterns or a repeated edge variable.
bool find_multi_pattern_matches_arena(std::span<const ast::PatternItem> patterns,
                                      std::span<const CandidateList> candidates,
                                      arena_allocator::Arena& arena, const MatchSink& sink) {
  return join_patterns(patterns, candidates, arena, sink);
}

}  // namespace nivorel::engine::rule_exec
