// Where a base stores the edges of each type: for every edge type, the
// first stored position of an edge of it and one past the last. A walk
// that wants the edges of a few types reads only the positions from the
// first span's start to the last span's end: every position outside holds
// an edge of another type, which the walk would have passed over, so it
// meets the same edges in the same order and counts the same ones. Bases
// built from evidence store the edges of a type together, so a walk over
// one type of two reads half of them.
//
// The spans are found by one read of every stored edge's type and kept on
// this thread for the base's edges stamp (graph/edges_stamp.hpp): a base
// that gives the same number has the same edges at the same positions, so
// the spans found for it hold again (the passes of a rule that changes node
// attributes only, one after another, find them once). Noted in test builds:
//   type-spans.found   the spans read from the edges
//   type-spans.reused  the spans kept for the same stamp
#pragma once

#include <cstddef>
#include <span>

#include "core/engine/graph/base.hpp"

namespace nivorel::engine::rule_exec {

// The stored positions [first, end) that hold every edge of `types` (first
// == end when the base stores none of them).
struct StoredSpan {
  std::size_t first = 0;
  std::size_t end = 0;
};
StoredSpan stored_span_of(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types);

}  // namespace nivorel::engine::rule_exec
