#include "core/engine/flow_exec/pruned_graph.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "util/road_counts.hpp"

namespace nivorel::engine::flow_exec {
namespace {

void erase_id(std::vector<graph::EdgeId>& ids, graph::EdgeId id) {
  std::erase(ids, id);
}

errors::ExecResult<graph::BeliefGraph> rebuild_from(const graph::BeliefGraph& compacted,
                                                   std::span<const graph::EdgeId> keep) {
  const std::vector<graph::NodeView> nodes = compacted.base_nodes();
  return graph::BeliefGraph::rebuild_with_edges(compacted, std::span<const graph::NodeView>(nodes),
                                                keep);
}

}  // namespace

ClassifiedEdges classify_edges(const graph::BeliefGraph& graph, std::string_view edge_type) {
  ClassifiedEdges out;
  const auto& base = graph.base();
  const std::size_t n = base.edge_count();
  out.keep.reserve(n);
  // A base interns each text once: find the type's symbol once and compare
  // edges by symbol (no base edge has a type the table lacks).
  const std::optional<graph::Sym> wanted = base.strings().find(edge_type);
  for (std::size_t pos = 0; pos < n; ++pos) {
    const graph::StoredEdge& e = base.stored_edge_at(pos);
    (wanted && e.type() == *wanted ? out.candidates : out.keep).push_back(e.id);
  }
  std::unordered_set<std::uint32_t> inserted;  // ids first seen in the log
  for (const auto& delta : graph.deltas()) {
    const auto* ins = delta.get_if<graph::GraphDelta::EdgeInsert>();
    if (ins == nullptr) continue;
    if (base.has_edge(ins->id) || !inserted.insert(ins->id.value).second) {
      erase_id(out.keep, ins->id);
      erase_id(out.candidates, ins->id);
    }
    (*ins->edge->edge_type == edge_type ? out.candidates : out.keep).push_back(ins->id);
  }
  return out;
}

errors::ExecResult<graph::BeliefGraph> rebuild_pruned_graph(const graph::BeliefGraph& graph,
                                                            std::span<const graph::EdgeId> keep) {
  NIVOREL_ROAD("prune-general.rebuild");
  // The new graph takes every node of the base: pending changes must be
  // folded in first. A graph without pending changes is its base already,
  // and compacting a copy of it would only copy a shared base.
  if (graph.compacted()) return rebuild_from(graph, keep);
  graph::BeliefGraph compacted = graph;
  compacted.ensure_owned();
  return rebuild_from(compacted, keep);
}

}  // namespace nivorel::engine::flow_exec
