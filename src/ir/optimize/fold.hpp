// Constant folding of intermediate expressions.
#pragma once

#include <map>
#include <string>

#include "ir/expr/expr_ir.hpp"

namespace nivorel::optimize {

// Names of a flow's earlier metrics whose value is known to be constant.
using ConstantMap = std::map<std::string, double, std::less<>>;

// Folds literal sub-expressions bottom-up with the operators every evaluator
// uses, so the result always has the value (or raises the error) that the
// input would have had. What the engine would refuse (a tiny divisor, a
// non-finite result) is left unfolded for the engine to report.
//
// `constants` names metric values: a variable is replaced by its constant
// only where the engine would read that name as a metric variable. Never
// replaced: the label and edge-type arguments of the node aggregations and
// the edge type of `entropy` (identifiers, not variables), the target of a
// field access, and `node` and `value` inside per-node expressions (the
// current node and the fold accumulator). With an empty map only literals
// fold. Those identifier arguments are read as written, so `- - x` stays
// there rather than becoming the identifier x.
//
// A binary expression written directly as a positional argument of `prob`,
// `credible` or `prob_correlated` is kept exactly as written: those
// functions read the operator and the two sides themselves (`prob(2 > 1)`
// is 1.0), and a folded `true` would be an argument they reject.
//
// Only a rule's where clause evaluates exists subqueries, and only where
// its operators (and the where clauses of the subqueries) lead to them;
// anywhere else the engine reports an exists subquery as an error. There
// an exists subquery is kept as written, so that a constant where clause
// in it cannot turn that error into a value (a prune step whose predicate
// is `not exists ... where false` would otherwise prune every edge).
// `exists` says whether `e` is a rule's where clause (Evaluated) or any
// other expression (Refused).
enum class ExistsSubqueries : unsigned char { Evaluated, Refused };

expr::ExprIR fold_expr(const expr::ExprIR& e, const ConstantMap& constants,
                       ExistsSubqueries exists = ExistsSubqueries::Evaluated);
// The same, folding `e` where it stands instead of beside a copy.
expr::ExprIR fold_expr(expr::ExprIR&& e, const ConstantMap& constants,
                       ExistsSubqueries exists = ExistsSubqueries::Evaluated);

}  // namespace nivorel::optimize
