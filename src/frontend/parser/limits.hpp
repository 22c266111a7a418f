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

// Deep trees: the bound above (and kMaxExprDepth, equal to it) is applied
// once, where source enters, so no later stage ever meets a deeper tree.
// Walkers over what source builds (validation, lowering, optimization,
// evaluation, printing) are therefore plain recursion, with no depth counter
// or explicit stack of their own. Only teardown is iterative: a destructor
// runs implicitly wherever a tree dies, also on trees that code assembles
// from other trees, so it must not depend on the bound. Recursion stays safe
// only while frames stay small: a walker takes its inputs by reference and
// keeps large locals (buffers, result vectors, big structs) out of the
// recursive function, so that a program at the bound passes every stage on
// a thread with a 256 KiB stack (the nesting tests run it there). Existing
// iterative walkers need not be rewritten.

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
