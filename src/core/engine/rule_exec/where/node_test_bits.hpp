// The answers of the in-walk filter's node tests (WalkProbFilter::
// node_tests: E or a moment of a node variable's attribute compared with a
// number) and of its degree tests, one byte per node id, built once per
// pass before the walk reads them (pass/match_in_walk.cpp).
//
// A node's test is decided where the attribute's column holds the node:
// the call's value is then the one the clause's call reads for it (the
// column holds what the graph answers while the pass matches, pending
// changes included; the moments computed by the call's own function), and
// the comparison is the shared operator, which never fails, NaN included.
// Elsewhere (no such attribute, an id the column does not cover) it is
// left undecided: the clause could fail or read the graph there, so the
// walk keeps the candidate and the clause is asked of it. A degree test
// reads the pass's degree counts, as the clause's degree calls do.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"

namespace nivorel::engine::rule_exec {

// By node id, WalkProbFilter's kSrcHolds and kSrcDecided for the tests of
// the source variable, kDstHolds and kDstDecided for the destination's (an
// end without tests is decided and holds), as far as the columns of the
// node tests reach: `tests` read their calls' columns from `where`,
// `degree_tests` the counts `degrees` (by node id; beyond them, degree 0).
std::vector<std::uint8_t> node_test_bits(const WhereEvaluator& where, std::span<const WalkProbFilter::NodeTest> tests,
                                         std::span<const WalkProbFilter::DegreeTest> degree_tests,
                                         std::span<const std::uint32_t> degrees);

}  // namespace nivorel::engine::rule_exec
