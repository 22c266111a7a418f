// One graph pattern `(src:Label)-[edge:Type]->(dst:Label)` of a rule or of an
// exists subquery. All texts are compared as exact text by later stages.
//
// The rule form that ranges over the nodes of one label L with variable v is
// carried as the single pattern src {v, L}, edge {kForDummyVar, kForNodeType},
// dst {v, L}.
#pragma once

#include <string>

namespace nivorel::ast {

inline constexpr const char* kForDummyVar = "__for_dummy";
inline constexpr const char* kForNodeType = "__FOR_NODE__";

struct NodePattern {
  std::string var;    // the variable
  std::string label;  // the node type
  bool operator==(const NodePattern&) const = default;
};

struct EdgePattern {
  std::string var;  // the variable
  std::string ty;   // the edge type
  bool operator==(const EdgePattern&) const = default;
};

struct PatternItem {
  NodePattern src;
  EdgePattern edge;
  NodePattern dst;
  bool operator==(const PatternItem&) const = default;
};

}  // namespace nivorel::ast
