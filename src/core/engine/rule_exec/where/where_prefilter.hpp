// Narrowing a join: the conjuncts of its where clause that read one pattern
// only, evaluated on that pattern's candidates before the join.
//
// A clause `C1 and C2 and ...` holds for a row when every Ci holds, unless
// evaluating some Ci fails for the row: `and` evaluates both operands and
// reports the left error first, so an error of any row must surface. The
// narrowing is therefore taken only when no row of the join can fail:
// - the clause has no exists subquery, no unresolved name, no bad call
//   shape (its resolved form batches);
// - every binary operator gives a truth value (comparisons, `and`, `or`):
//   those accept any operands, NaN included; arithmetic could be refused;
// - every call is E[v.attr] or prob(edge variable) (these three read from
//   the clause's shape, ClauseShape::narrowing_admits), and every
//   candidate of every pattern that binds v (the edge variable) answers
//   that read (narrow_join).
// Then a row holds exactly when each conjunct holds for it, a conjunct that
// reads the variables of one pattern holds for a row exactly when it holds
// for the row's candidate of that pattern, and the join keeps the order of
// the candidates it is given: dropping the candidates for which such a
// conjunct does not hold leaves the same matches, in the same order, for the
// remaining conjuncts to decide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/where/clause_shape.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::rule_exec {

// A join's candidates narrowed by the conjuncts of its where clause that
// read one pattern only.
struct Narrowing {
  // Per pattern, in the order given: the narrowed list where narrowed[d],
  // else empty (the pattern's list as given stands).
  std::vector<CandidateList> candidates;
  std::vector<std::uint8_t> narrowed;
  const ast::ExprAst* residual = nullptr;  // what each joined row is still asked; null: nothing
  std::vector<CarriedRead> carried;        // the clause's reads, beside the narrowed candidates
                                           // (those of patterns not narrowed deferred to the join)
};

// For the clause of `shape`, prepared on `where` for `layout`, which
// shape.narrowing_admits (no row of the join can fail it), before a join of
// `patterns` (join order) over `candidates`: each conjunct that reads the
// variables of one pattern only (`target`, by conjunct: its pattern's
// position in join order, ClauseShape::conjunct_targets; patterns.size()
// for none) is evaluated for that pattern's candidates, which keep the
// order of those for which it holds. The join over the narrowed
// candidates, with each row asked `residual`, gives the same matches in the
// same order as the join over all of them with each row asked the clause.
// None when a read does not answer for every candidate.
//
// A prob(e) read of a pattern is answered in one of two ways, which give
// the same values: from `walk_probs` (by pattern, moved from: the
// probabilities the candidate walk read beside each candidate, in list
// order, from the same stored records; narrow-probs.walk), when it holds
// one per candidate; else from the stored records read again, each
// candidate they do not answer asked of the graph (narrow-probs.records).
std::optional<Narrowing> narrow_join(const ClauseShape& shape, std::span<const std::size_t> target,
                                     const WhereEvaluator& where, std::span<const ast::PatternItem> patterns,
                                     std::span<const CandidateList> candidates, const MatchLayout& layout,
                                     std::span<std::vector<double>> walk_probs = {});

}  // namespace nivorel::engine::rule_exec
