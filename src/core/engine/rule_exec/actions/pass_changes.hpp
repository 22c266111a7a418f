// What one fixpoint pass changed, recorded as the pass runs instead of
// measured by comparing the graph with a copy of itself. A rule's actions
// are the only writers during a pass, and they change attribute means and
// the Beta parameters of independent edges, never which nodes and edges
// exist: so the largest change over every value of the graph, as
// compute_max_change measures it, is the largest change over the values
// the actions touched (an untouched value changes by 0, or by NaN, which
// the measure skips). That holds for a graph whose pending changes are all
// edges' new Beta parameters, which read the same before and after the
// pass compacts them; a fixpoint pass on any other graph compares in full.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::rule_exec {

// The edge's current existence probability; 0.0 when it cannot be read.
[[nodiscard]] double existence_probability(const graph::BeliefGraph& graph, graph::EdgeId id);

// The values are looked up by stored position, which a pass does not
// change (it neither adds nor removes nodes and edges, and folding edge
// changes into the base moves nothing): a touched value is found with one
// array read, and the kept ones are read back in the order they were kept.
class PassChanges {
 public:
  // Keeps the value the attribute (the edge's probability) has now, unless
  // an earlier call of the pass kept it: call before the value is changed,
  // on the graph the pass changes. A node or edge that is not stored, or an
  // attribute that cannot be read, is not kept (changing it fails).
  void before_attr(const graph::BeliefGraph& graph, graph::NodeId node,
                   const graph::BeliefGraph::AttrRef& attr);
  void before_edge(const graph::BeliefGraph& graph, graph::EdgeId edge);

  // The largest |kept - now| over the kept values; 0.0 when none was kept
  // (a NaN difference is not taken).
  [[nodiscard]] double max_change(const graph::BeliefGraph& graph) const;

  // Forgets the kept values, for the next pass.
  void clear();

 private:
  struct KeptAttr {
    graph::NodeId node;
    std::uint32_t attr;  // into attr_names_
    std::uint32_t pos;   // the node's stored position
    double mean;
  };
  struct KeptEdge {
    graph::EdgeId edge;
    std::uint32_t pos;  // the edge's stored position
    double probability;
  };

  // Per attribute name, the position in kept_attrs_ + 1 of each stored
  // node's kept value (0: none), and the reference that reads it.
  std::vector<graph::BeliefGraph::AttrRef> attr_names_;
  std::vector<std::vector<std::uint32_t>> attr_slots_;
  std::vector<std::uint32_t> edge_slots_;  // by stored edge position, as above
  std::vector<KeptAttr> kept_attrs_;
  std::vector<KeptEdge> kept_edges_;
};

}  // namespace nivorel::engine::rule_exec
