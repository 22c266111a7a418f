// The stored nodes of one label, in id order: what every node aggregate
// walks. A metric step evaluates many aggregates over the same few graphs
// and labels, so it keeps each list it builds for the rest of the step
// (LabelledNodesScope) instead of walking every stored node again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::metrics {

// A stored node: its id and its position in the graph's base, so that
// readers of its attributes need not find the position again.
struct LabelledNode {
  graph::NodeId id;
  std::uint32_t pos;
};

using LabelledNodeList = std::shared_ptr<const std::vector<LabelledNode>>;

// The graph's stored nodes whose label is `label` byte for byte, by
// ascending id (pending nodes are not listed); the interrupted error when
// the run is stopped while the list is built. Inside a LabelledNodesScope
// the list of a base and label is built once and then handed out again.
[[nodiscard]] errors::ExecResult<LabelledNodeList> labelled_nodes(const graph::BeliefGraph& graph,
                                                                  std::string_view label);

// Keeps the lists labelled_nodes builds on this thread until the end of
// the scope, by base and label. The list depends on the base alone, so
// graph values sharing a base share it. Sound while no base read within
// the scope changes or is freed (an address then names one base): the
// metric step holds one around its metrics, whose graphs stay as they are
// until it ends. Scopes nest: an inner one starts empty and the outer one
// is back when it ends. Per thread, so concurrent runs share nothing.
class LabelledNodesScope {
 public:
  LabelledNodesScope();
  ~LabelledNodesScope();
  LabelledNodesScope(const LabelledNodesScope&) = delete;
  LabelledNodesScope& operator=(const LabelledNodesScope&) = delete;

  // The list kept for `base` and `label`, or null.
  [[nodiscard]] LabelledNodeList find(const graph::BeliefGraphInner& base, std::string_view label) const;
  void keep(const graph::BeliefGraphInner& base, std::string_view label, LabelledNodeList nodes);
  // The scope installed on this thread, or null.
  static LabelledNodesScope* current();

 private:
  struct Entry {
    const graph::BeliefGraphInner* base;
    std::string label;
    LabelledNodeList nodes;
  };
  std::vector<Entry> entries_;  // few: one per graph and label the metrics read
  LabelledNodesScope* outer_;
};

}  // namespace nivorel::engine::metrics
