/*
 * Measures how much a pass changed a graph by reading both graphs with their pending changes, not
 * by trusting a record of what was touched. Node and edge ids are listed in the order compaction
 * would leave them, and the two lists are walked position by position; a position where the ids
 * differ makes the result +inf. At each shared node, every attribute the before graph lists is
 * read on both sides and the largest absolute mean difference kept; at each shared edge, the
 * existence probabilities are compared the same way.
 */
#include "core/engine/rule_exec/actions/max_change.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/engine/rule_exec/actions/pass_changes.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using graph::BeliefGraph;
using graph::GraphDelta;

// Ids in the order compaction would leave them: stored order, then pending
// insertions of new ids in log order (an insertion of a present id keeps
// its position).
template <class Record, class Id, class HasStored>
std::vector<Id> compacted_ids(const BeliefGraph& g, std::size_t stored, auto stored_id,
                              HasStored has_stored) {
  std::vector<Id> ids;
  ids.reserve(stored);
  // Stored ids come first, in index order.
  for (std::size_t i = 0; i < stored; ++i) ids.push_back(stored_id(i));
  std::vector<Id> appended;
  for (const GraphDelta& d : g.deltas()) {
    const auto* ins = d.get_if<Record>();
    // Deltas of any other kind, and insertions of an id already stored, add nothing.
    if (!ins || has_stored(ins->id)) continue;
    bool seen = false;
    // A repeated insertion keeps its first place: log insertions of new ids 7, 9, 7 append 7 then
    // 9.
    for (Id a : appended) seen = seen || a == ins->id;
    if (!seen) appended.push_back(ins->id);
  }
  ids.insert(ids.end(), appended.begin(), appended.end());
  return ids;
}

std::vector<graph::NodeId> node_ids(const BeliefGraph& g) {
  const auto& base = g.base();
  return compacted_ids<GraphDelta::NodeInsert, graph::NodeId>(
      g, base.node_count(), [&](std::size_t i) { return base.node_at(i).id(); },
      [&](graph::NodeId id) { return base.has_node(id); });
}

std::vector<graph::EdgeId> edge_ids(const BeliefGraph& g) {
  const auto& base = g.base();
  return compacted_ids<GraphDelta::EdgeInsert, graph::EdgeId>(
      g, base.edge_count(), [&](std::size_t i) { return base.edge_at(i).id; },
      [&](graph::EdgeId id) { return base.has_edge(id); });
}

}  // namespace

double compute_max_change(const BeliefGraph& before, const BeliefGraph& after) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Both graphs on one base with nothing pending: the walk is skipped and the change is 0.
  if (before.shares_base_with(after) && before.compacted() && after.compacted()) {
    return 0.0;
  }
  double change = 0.0;  // fmax: a NaN difference is not taken

  const auto nodes_a = node_ids(before);
  const auto nodes_b = node_ids(after);
  // Only positions both lists have are compared, so ids one side adds past the shorter list change
  // nothing here.
  const std::size_t n = std::min(nodes_a.size(), nodes_b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes_a[i] != nodes_b[i]) return kInf;
    const graph::NodeId id = nodes_a[i];
    auto node = before.node(id);
    if (!node) continue;
    node->for_each_attr([&](std::string_view name, const graph::GaussianPosterior&) {
      auto a = before.get_node_attr_with_deltas(id, name);
      auto b = after.get_node_attr_with_deltas(id, name);
      // An attribute either side cannot read adds nothing.
      if (a && b) change = std::fmax(change, std::fabs(a->mean - b->mean));
    });
  }

  const auto edges_a = edge_ids(before);
  const auto edges_b = edge_ids(after);
  const std::size_t m = std::min(edges_a.size(), edges_b.size());
  for (std::size_t j = 0; j < m; ++j) {
    if (edges_a[j] != edges_b[j]) return kInf;
    // An edge whose probability cannot be read counts as 0.0 on that side.
    const double p_before = existence_probability(before, edges_a[j]);
    change = std::fmax(change, std::fabs(p_before - existence_probability(after, edges_b[j])));
  }
  return change;
}

}  // namespace nivorel::engine::rule_exec
