// Candidate edges of rule patterns: for each pattern, the edges of its type
// whose endpoints carry the pattern's labels, in ascending edge id order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/query_plan/query_plan.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/pattern.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

struct EdgeMatchCandidate {
  graph::EdgeId edge;
  graph::NodeId src;
  graph::NodeId dst;
  bool operator==(const EdgeMatchCandidate&) const = default;
};

using CandidateList = std::vector<EdgeMatchCandidate>;

// The label of every node as the graph shows it (a pending insertion
// replacing the stored node of its id), coded as small numbers so that a
// candidate's endpoints are checked with two array reads.
class NodeLabelTable {
 public:
  static constexpr std::uint32_t kMissing = 0xffffffffu;
  static constexpr std::uint32_t kNoSuchLabel = 0xfffffffeu;

  explicit NodeLabelTable(const graph::BeliefGraph& g);

  // The code of a label text; kNoSuchLabel when no node carries it.
  std::uint32_t code_of(std::string_view label) const;
  // Nodes stored in the base (pending changes not counted): all of them,
  // and those of the label coded `code` (0 for kNoSuchLabel).
  std::uint64_t stored_nodes() const { return stored_nodes_; }
  std::uint64_t stored_nodes(std::uint32_t code) const {
    return code < stored_counts_.size() ? stored_counts_[code] : 0;
  }
  // The number of ids below which every id is a node and every node
  // carries the one label (code 0) the graph has; 0 when that is not so.
  // A candidate's endpoints are then checked by comparing ids.
  std::size_t uniform_below() const { return uniform_below_; }
  // The code of a node's label; kMissing when the node does not exist.
  std::uint32_t code(graph::NodeId id) const {
    if (id.value < uniform_below_) return 0;
    if (id.value < dense_.size()) return dense_[id.value];
    if (sparse_.empty()) return kMissing;
    auto it = sparse_.find(id.value);
    return it == sparse_.end() ? kMissing : it->second;
  }

 private:
  // The table of a graph whose nodes all carry one label, built without
  // reading them when the base knows it (false: not known).
  bool one_label(const graph::BeliefGraph& g);
  std::uint32_t intern(const std::string& label);
  void set(graph::NodeId id, std::uint32_t code);

  std::vector<const std::string*> labels_;  // by code
  std::vector<std::uint64_t> stored_counts_;  // by code
  std::uint64_t stored_nodes_ = 0;
  std::vector<std::uint32_t> dense_;         // by node id
  std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
  std::size_t uniform_below_ = 0;
};

// A where clause of one edge pattern made of comparisons of its edge's
// probability with numbers, joined by `and` (the clause's shape finds it,
// where/clause_shape.hpp; pass_plan.hpp says when): answered in the walk
// from the edge record in hand.
struct WalkProbFilter {
  struct Test {
    ast::BinaryOp op;  // a comparison
    double number;
    bool prob_left;  // prob(e) <op> number; else number <op> prob(e)
  };
  util::SmallVector<Test, 2> tests;
  // Conjuncts `degree(v, min_prob = m) <cmp> number` (the number on either
  // side) of the pattern's source or destination variable, all with one
  // literal m (`degree_min_prob`, 0.0 when not given): tested on each
  // candidate's node from every node's degree (`degrees`, by node id, a node
  // beyond them has degree 0), which the pass sets before the walk.
  struct DegreeTest {
    ast::BinaryOp op;  // a comparison
    double number;
    bool degree_left;  // degree(v) <op> number; else number <op> degree(v)
    bool src;          // v is the source variable; else the destination
  };
  util::SmallVector<DegreeTest, 1> degree_tests;
  double degree_min_prob = 0.0;
  std::span<const std::uint32_t> degrees;
  // Conjuncts `call <cmp> number` (the number on either side) whose call
  // (`call`, its index among the resolved clause's calls) is E or a moment
  // of the source's or destination's attribute, with the whole clause
  // made of such tests, probability, degree and credible tests: decided
  // per node before the walk, with the degree tests, from the pass's
  // columns and counts (`node_bits`, by node id, which the pass sets; a
  // node beyond them is decided for neither end). A node's tests hold only
  // where they are decided. A candidate they are false for is dropped only
  // where they are decided at both ends (can_drop is not read).
  struct NodeTest {
    std::uint32_t call;
    ast::BinaryOp op;
    double number;
    bool call_left;  // call <op> number; else number <op> call
    bool src;        // the call reads the source variable; else the destination
  };
  util::SmallVector<NodeTest, 2> node_tests;
  static constexpr std::uint8_t kSrcHolds = 1;
  static constexpr std::uint8_t kSrcDecided = 2;
  static constexpr std::uint8_t kDstHolds = 4;
  static constexpr std::uint8_t kDstDecided = 8;
  std::span<const std::uint8_t> node_bits;
  // The reads of attributes (E[v.attr] and the moments of v.attr, by the
  // resolved clause's attribute index, v the source or else the
  // destination) of the clause's other conjuncts: they fail only where the
  // node lacks the attribute, so a candidate the tests are false for is
  // dropped only when each of them answers for its nodes.
  struct MeanRead {
    std::uint32_t attr;
    bool src;
  };
  std::vector<MeanRead> reads;
  // Whether the clause has other conjuncts than the probability tests (or
  // degree tests, or node tests): every candidate kept is then asked the
  // whole clause.
  bool asks_rows = false;
  // When the clause has other conjuncts: whether it cannot fail for a
  // candidate the tests are false for (which is then dropped; else kept
  // as unanswered), set by the run from `reads`. Unset: the tests are the
  // whole clause.
  std::function<bool(const EdgeMatchCandidate&)> can_drop;

  // Whether the tests hold for probability p: `and` of comparisons, which
  // never fail and give 1 or 0, is true exactly when each of them is.
  bool holds(double p) const;
  // Whether the degree tests hold for candidate c (true without any).
  bool nodes_hold(const EdgeMatchCandidate& c) const;
  // Whether, by `bits` (node_bits), the node tests are decided and hold
  // for c's source and destination; whether they are decided.
  static bool node_bits_hold(std::span<const std::uint8_t> bits, const EdgeMatchCandidate& c) {
    return (node_byte(bits, c.src) & kSrcHolds) != 0 && (node_byte(bits, c.dst) & kDstHolds) != 0;
  }
  static bool node_bits_decided(std::span<const std::uint8_t> bits, const EdgeMatchCandidate& c) {
    return (node_byte(bits, c.src) & kSrcDecided) != 0 && (node_byte(bits, c.dst) & kDstDecided) != 0;
  }
  static std::uint8_t node_byte(std::span<const std::uint8_t> bits, graph::NodeId n) {
    return n.value < bits.size() ? bits[n.value] : 0;
  }
};

// The candidates of several patterns read from the graph in one walk over
// its stored edges (then the pending insertions, an insertion replacing the
// edge of its id). List i holds, in ascending id order, the edges of
// patterns[i]'s type whose source and destination nodes carry its labels
// (only self-loops when its source and destination variables are one name).
// A candidate whose source (then destination) node does not exist fails
// with Internal "missing src node" ("missing dst node"): the error is that
// of the first pattern (in the order given) with such a candidate, the one
// of smallest id.
errors::ExecResult<std::vector<CandidateList>> find_pattern_candidates(
    const graph::BeliefGraph& g, std::span<const ast::PatternItem> patterns,
    const NodeLabelTable& labels);

// The walk of find_pattern_candidates with its failure kept per pattern, so
// that the caller chooses in which order the patterns are checked, and the
// number of edges of each pattern's type stored in the base (an edge a
// pending insertion replaces counted too, the insertions not).
class CandidateWalk {
 public:
  // `with_probs` (by pattern, 1: asked; empty: none; asked on a
  // compacted() graph only, PassPlan::walk_probs): the walk also keeps the
  // existence probability of each candidate of an asked pattern, read from
  // the edge record it reads anyway (take_probs); one it cannot keep (see
  // take_probs) it drops and notes narrow-probs.dropped.
  CandidateWalk(const graph::BeliefGraph& g, std::span<const ast::PatternItem> patterns,
                const NodeLabelTable& labels, std::span<const std::uint8_t> with_probs = {});
  // One pattern's walk that keeps only the candidates `filter`'s tests
  // hold for, reading each stored edge's probability from its record as
  // the graph reads it. An edge whose probability the record does not give
  // (a pending insertion or posterior change touches it, a competing edge
  // whose probability cannot be computed), or that the tests are false for
  // but the filter cannot drop, is kept and listed in unanswered(): its
  // clause is to be asked of the graph.
  CandidateWalk(const graph::BeliefGraph& g, const ast::PatternItem& pattern, const NodeLabelTable& labels,
                const WalkProbFilter& filter, CandidateList reuse = {});

  // Pattern k's "missing src node" / "missing dst node" failure, if any.
  errors::ExecResult<void> check(std::size_t k) const;
  // Pattern k's list (after check(k) succeeds), handed over.
  CandidateList take(std::size_t k) { return std::move(lists_[k]); }
  // Pattern k's probabilities (taken before its list), in list order:
  // what prob_mean answers for each candidate, kept when asked and every
  // candidate is an independent stored edge read on the few-types road in
  // id order; otherwise empty.
  std::vector<double> take_probs(std::size_t k) {
    return k < probs_.size() && probs_[k].size() == lists_[k].size() ? std::move(probs_[k]) : std::vector<double>();
  }
  // The filtered walk's candidates kept without an answer, ascending.
  std::span<const graph::EdgeId> unanswered() const { return unanswered_; }
  // What the query plan estimates from, counted over the stored base: this
  // walk and the label table read every stored edge and node anyway.
  query_plan::PatternCounts plan_counts(std::span<const ast::PatternItem> patterns,
                                        const NodeLabelTable& labels) const;

 private:
  std::vector<CandidateList> lists_;
  std::vector<std::vector<double>> probs_;  // by pattern, when asked (take_probs)
  std::vector<std::uint8_t> missing_;  // per pattern: 0 none, 1 source, 2 destination
  std::vector<std::uint64_t> stored_edges_;
  std::vector<graph::EdgeId> unanswered_;

  // One walk over the edges (candidates.cpp): a function per loop.
  class Walk;
};

}  // namespace nivorel::engine::rule_exec
