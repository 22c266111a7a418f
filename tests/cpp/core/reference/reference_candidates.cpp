/*
 * Builds rule-pattern candidate lists the plain way. First every edge of the graph is indexed by
 * type: stored edges come first, pending insertions from the delta log replace stored edges with
 * the same id, and each group is then sorted by id. Each pattern's list is then filtered from its
 * type group by the label codes of both endpoints.
 */
#include "reference_candidates.hpp"

#include <algorithm>
#include <vector>

#include "core/engine/rule_exec/messages.hpp"

namespace nivorel::engine::rule_exec::reference {

EdgeCandidateIndex build_edge_candidate_index(const graph::BeliefGraph& g) {
  const graph::BeliefGraphInner& base = g.base();
  // The newest pending insertion of each edge id, in order of first insertion.
  std::vector<const graph::EdgeData*> pending;
  for (const graph::GraphDelta& d : g.deltas()) {
    const auto* ins = d.get_if<graph::GraphDelta::EdgeInsert>();
    if (!ins) continue;
    auto same = std::find_if(pending.begin(), pending.end(),
                             [&](const graph::EdgeData* e) { return e->id == ins->id; });
    if (same != pending.end()) {
      *same = ins->edge.get();
    } else {
      pending.push_back(ins->edge.get());
    }
  }
  // A linear search over the pending list, run for every stored edge.
  auto replaced = [&](graph::EdgeId id) {
    return std::any_of(pending.begin(), pending.end(), [&](const graph::EdgeData* e) { return e->id == id; });
  };
  EdgeCandidateIndex index;
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    const graph::EdgeView e = base.edge_at(i);
    // Skipping these keeps each id in the index once, carrying its pending data.
    if (replaced(e.id)) continue;
    index[std::string(e.edge_type())].push_back({e.id, e.src, e.dst});
  }
  for (const graph::EdgeData* e : pending) index[*e->edge_type].push_back({e->id, e->src, e->dst});
  // The stable sort restores ascending ids after pending edges are appended; for example, stored 2
  // and 5 with pending 3 become 2, 3, 5.
  for (auto& [type, list] : index) {
    std::stable_sort(list.begin(), list.end(),
                     [](const EdgeMatchCandidate& a, const EdgeMatchCandidate& b) { return a.edge < b.edge; });
  }
  return index;
}

errors::ExecResult<CandidateList> build_pattern_candidates(const ast::PatternItem& pattern,
                                                           const EdgeCandidateIndex& index,
                                                           const NodeLabelTable& labels) {
  CandidateList out;
  auto it = index.find(pattern.edge.ty);
  // A type with no edges gives an empty list and success.
  if (it == index.end()) return out;
  const std::uint32_t want_src = labels.code_of(pattern.src.label);
  const std::uint32_t want_dst = labels.code_of(pattern.dst.label);
  // When source and destination are the same variable, only edges whose two endpoints match
  // qualify.
  const bool self_loops = pattern.src.var == pattern.dst.var;
  for (const EdgeMatchCandidate& c : it->second) {
    // This filter runs before the label lookup, so a non-loop edge is dropped here and cannot fail
    // on a missing endpoint.
    if (self_loops && c.src != c.dst) continue;
    const std::uint32_t s = labels.code(c.src);
    // The source is checked before the destination, so an edge missing both endpoints reports the
    // source.
    if (s == NodeLabelTable::kMissing) return errors::fail(errors::Internal, msg::kMissingSrcNode);
    const std::uint32_t d = labels.code(c.dst);
    if (d == NodeLabelTable::kMissing) return errors::fail(errors::Internal, msg::kMissingDstNode);
    if (s == want_src && d == want_dst) out.push_back(c);
  }
  return out;
}

errors::ExecResult<CandidateList> build_pattern_candidates(const graph::BeliefGraph& g,
                                                           const ast::PatternItem& pattern,
                                                           const EdgeCandidateIndex& index) {
  // Builds a new label table on every call; the overload that takes a table lets one table serve
  // many patterns.
  return build_pattern_candidates(pattern, index, NodeLabelTable(g));
}

}  // namespace nivorel::engine::rule_exec::reference
