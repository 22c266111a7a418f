// The depth-first join of a rule's patterns (in plan order).
//
// For each candidate of the pattern at a depth, in list order: a source or
// destination variable bound by an earlier pattern to another node skips the
// candidate; an edge variable bound by an earlier pattern skips every
// candidate (one edge variable in two patterns never matches); otherwise the
// pattern's variables are bound and the join goes one level deeper. A
// complete match is handed to the caller.
//
// Which variables an earlier pattern binds is known before the join starts,
// so a pattern whose source (or destination) variable is already bound reads
// only the candidates with that source (destination), from buckets built once
// per join in the arena; buckets keep list order, so the matches come out in
// exactly the order of the plain nested loop. The join walks its levels with
// an explicit stack: the number of patterns does not bound the depth of any
// recursion.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/arena_allocator/arena_match_bindings.hpp"
#include "core/engine/rule_exec/candidates.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::rule_exec {

// Called once per complete match with the bindings (one entry per variable,
// in order of first binding); returns false to stop the join.
using MatchSink = std::function<bool(const arena_allocator::ArenaMatchBindings&)>;

// Joins `patterns` (plan order) over their candidates (same order). Returns
// false when the sink stopped the join.
bool find_multi_pattern_matches_arena(std::span<const ast::PatternItem> patterns,
                                      std::span<const CandidateList> candidates,
                                      arena_allocator::Arena& arena, const MatchSink& sink);

}  // namespace nivorel::engine::rule_exec
