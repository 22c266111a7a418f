// A join's row clause that is one comparison of two reads carried beside
// the narrowed candidates (`E[a.x] < E[c.x]`): each joined row is decided
// by comparing the two carried values, without the batch evaluator.
//
// It agrees with the batch road it replaces: the carried values are what
// the clause's calls answer for the row's candidates (where_prefilter.hpp:
// every candidate answers them, so no read fails), and a comparison never
// fails (ir/expr/ops.hpp: NaN compares false), so the clause has one value
// on every row, the shared operator's, and no row can fail it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {

// The comparison `carried[left] <op> carried[right]`.
struct CarriedCompare {
  ast::BinaryOp op = ast::BinaryOp::Lt;
  std::size_t left = 0;   // in the narrowing's carried reads
  std::size_t right = 0;

  // Whether the clause holds for a row whose carried values are `l`, `r`.
  bool holds(double l, double r) const { return expr::is_truthy(expr::apply_binary(op, l, r).value); }
};

// Whether `e` has the form: a comparison operator whose operands are both
// calls (before the calls are resolved).
bool compares_two_calls(const ast::ExprAst& e);

// The comparison `clause` is, when it compares two calls that `carried`
// answers (matched as WhereEvaluator::carry matches them), the names
// resolved with `where`'s globals for `layout`; else none.
std::optional<CarriedCompare> carried_compare(const ast::ExprAst& clause, std::span<const CarriedRead> carried,
                                              const WhereEvaluator& where, const MatchLayout& layout);

}  // namespace nivorel::engine::rule_exec
