// Where a base stores the edges of each type: the first stored position of
// an edge of the type and one past the last. A walk that wants the edges
// of a few types then reads only the positions from the first span's start
// to the last span's end: every position outside holds an edge of another
// type, which the walk would have passed over, so it meets the same edges
// in the same order and counts the same ones. Bases built from evidence
// store the edges of a type together, so a walk over one type of two reads
// half of them.
//
// A walk over every position notes where its types' edges lie (keep_spans)
// at no cost beyond the walk; the spans are kept on this thread for the
// base's edges stamp (graph/edges_stamp.hpp): a base that gives the same
// number has the same edges at the same positions, so the spans noted for
// it hold again (the passes of a rule that changes node attributes only,
// one after another, walk every edge once). A type asked for whose span is
// not kept makes the walk read every position.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/engine/graph/base.hpp"

namespace nivorel::engine::rule_exec {

// The stored positions [first, end) that hold every edge of some types
// (first == end when the base stores none of them).
struct StoredSpan {
  std::size_t first = 0;
  std::size_t end = 0;
};

// The span of `types` kept for `base`'s edges stamp; none when one of the
// types has no span kept for it.
std::optional<StoredSpan> kept_span_of(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types);

// Keeps, for `base`'s edges stamp, the span of each of `types` (spans[k]
// for types[k]), found by a walk over every stored position.
void keep_spans(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types,
                std::span<const StoredSpan> spans);

}  // namespace nivorel::engine::rule_exec
