// Bounds the recognizer puts on its input, readable by every later stage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nivorel::parser {

// How deeply source constructs may nest. One level is opened by every
// expression (a where part, a let value, a parenthesised expression, a call
// argument, the where part of an exists subquery, a metric-builder step...),
// by every prefix operator ("-", "not") applied to an operand, and by every
// brace pair of the brace-matching rule. An input that takes a token at a
// deeper level is a syntax error there, also when the token is taken by an
// attempt that would later be given up (a call suffix tried on the "(" of a
// pattern that follows a where part): an accepted input therefore always
// gets the tree it would get with no bound at all.
//
// Why 256: nesting of a few hundred levels must stay accepted, and every
// stage that recurses over the result (recognizer, tree builders,
// validation, lowering, evaluation, destruction) must fit, one after the
// other, on a thread with a 256 KiB stack. At this depth the recognizer of
// an optimized build uses about 90 KiB of stack for nested parentheses and
// about 140 KiB for its costliest construct (fold steps nested in fold
// steps); the nesting tests run it on a 256 KiB thread.
inline constexpr std::uint32_t kMaxNestingDepth = 256;

// Deep trees, the one statement of which walks may recurse (other comments
// point here). The bound above (and kMaxExprDepth, equal to it) is applied
// once, where source enters; later stages never make a tree deeper (the
// optimizer only replaces subtrees by constants), so no later stage meets a
// deeper tree. A walker over what source builds may therefore recurse, with
// no depth counter of its own, provided its frames stay small: it takes its
// inputs by reference and keeps large locals (buffers, result vectors, big
// structs) out of the recursive function, so that a program at the bound
// passes every stage, one after the other, on a thread with a 256 KiB stack
// (the nesting tests run it there).
//
// Recursing: the recognizer and the tree builders (each bounded by its own
// cap), the intermediate form's copy, teardown, equality and folding, and
// evaluation in the engine.
// Iterative, with an explicit stack or work list: the syntax tree's
// expression copy, assignment, teardown and equality and its printed form
// (ast/expr.cpp, ast/debug_print.cpp), which also run on trees that code
// assembles from other trees and so must not depend on the bound; the
// expression checks of validation; lowering to and raising from the
// intermediate form. Either kind is fine: a walker need not be rewritten
// into the other.

// Parse-tree pairs per nesting level, at most: the longest chain of pairs
// between two levels (expr, or_expr, and_expr, cmp_expr, add_expr,
// mul_expr, unary_expr, postfix, metric_builder_expr, builder_step,
// builder_fold, fold_args, fold_arg).
inline constexpr std::uint32_t kMaxPairsPerNestingLevel = 13;

// An upper bound on the depth of any parse tree the recognizer returns
// (pairs nested inside pairs, the top-level pair at depth 1), for stages
// that recurse over pairs.
inline constexpr std::uint32_t kMaxPairDepth =
    kMaxPairsPerNestingLevel * (kMaxNestingDepth + 1) + 16;

// Offsets are 32-bit: longer inputs are rejected as a syntax error.
inline constexpr std::size_t kMaxInputBytes = 0xFFFFFFF0u;

}  // namespace nivorel::parser
