// Node and edge records as callers build them and as pending insertions
// carry them. Inside a base they are stored in a packed form (stored_records.hpp).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/engine/graph/ids.hpp"
#include "core/engine/graph/posteriors.hpp"

namespace nivorel::engine::graph {

// Attribute name -> belief. Ordered by name so that walking it never
// depends on hashing.
using AttrMap = std::map<std::string, GaussianPosterior, std::less<>>;

struct NodeData {
  SharedStr label;  // the node's type name
  AttrMap attrs;
  NodeId id;
};

struct EdgeData {
  EdgePosterior posterior;
  SharedStr edge_type;
  EdgeId id;
  NodeId src;
  NodeId dst;
};

}  // namespace nivorel::engine::graph
