// One pending change of a graph. Each carries the complete new value of one
// item, so the newest change for an item is its current value.
#pragma once

#include <memory>
#include <variant>

#include "core/engine/graph/records.hpp"

namespace nivorel::engine::graph {

struct GraphDelta {
  // An attribute's new Gaussian belief.
  struct NodeAttr {
    SharedStr attr;
    GaussianPosterior new_posterior;
    NodeId node;
  };
  // An independent edge's new Beta parameters.
  struct EdgePosterior {
    graph::EdgePosterior::Independent new_posterior;
    EdgeId edge;
  };
  // A whole node; `id` equals the node's own id. The record is shared by
  // copies of the log, never changed.
  struct NodeInsert {
    std::shared_ptr<const NodeData> node;
    NodeId id;
  };
  // A whole edge; `id` equals the edge's own id.
  struct EdgeInsert {
    std::shared_ptr<const EdgeData> edge;
    EdgeId id;
  };

  std::variant<NodeAttr, EdgePosterior, NodeInsert, EdgeInsert> change;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&change);
  }
};

}  // namespace nivorel::engine::graph
