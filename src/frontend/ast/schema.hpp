// Schemas (node types with typed attributes, edge types) and belief models.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/ast/posterior.hpp"

namespace nivorel::ast {

struct AttrDef {
  std::string name;
  std::string ty;  // the type word exactly as written; never interpreted
  bool operator==(const AttrDef&) const = default;
};

struct NodeDef {
  std::string name;  // node type
  std::vector<AttrDef> attrs;
  bool operator==(const NodeDef&) const = default;
};

struct EdgeDef {
  std::string name;  // edge type
  bool operator==(const EdgeDef&) const = default;
};

struct Schema {
  std::string name;
  std::vector<NodeDef> nodes;
  std::vector<EdgeDef> edges;
  bool operator==(const Schema&) const = default;
};

struct NodeBeliefDecl {
  std::string node_type;
  // (attribute name, posterior) in source order.
  std::vector<std::pair<std::string, PosteriorType>> attrs;
  bool operator==(const NodeBeliefDecl&) const = default;
};

struct EdgeBeliefDecl {
  std::string edge_type;
  PosteriorType exist;                  // the existence posterior
  std::optional<PosteriorType> weight;  // the edge-weight posterior
  bool operator==(const EdgeBeliefDecl&) const = default;
};

struct BeliefModel {
  std::string name;
  std::string on_schema;  // the schema named after `on`
  std::vector<NodeBeliefDecl> nodes;
  std::vector<EdgeBeliefDecl> edges;
  std::string source;  // the body block, opening to closing brace inclusive
  bool operator==(const BeliefModel&) const = default;
};

}  // namespace nivorel::ast
