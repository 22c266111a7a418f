// Evidence blocks and their observations.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/sum_type.hpp"

namespace nivorel::ast {

// Names one node in an observation: node type, then instance label (the
// label as written, quotes removed). Ordered byte-wise by type, then label.
struct NodeRef {
  std::string node_type;
  std::string label;
  bool operator==(const NodeRef&) const = default;
  auto operator<=>(const NodeRef&) const = default;
};

// The kind of an edge observation.
enum class EvidenceMode : std::uint8_t { Present, Absent, Chosen, Unchosen, ForcedChoice };

enum class ObserveKind : std::uint8_t { Edge, EdgeWeight, Attribute };

// One observation.
struct ObserveStmt : util::SumOps<ObserveStmt, ObserveKind> {
  using Kind = ObserveKind;

  struct Edge {
    std::string edge_type;
    NodeRef src;
    NodeRef dst;
    EvidenceMode mode;
    bool operator==(const Edge&) const = default;
  };
  struct EdgeWeight {
    std::string edge_type;
    NodeRef src;
    NodeRef dst;
    double value;
    std::optional<double> precision;
    bool operator==(const EdgeWeight&) const = default;
  };
  struct Attribute {
    NodeRef node;
    std::string attr;
    double value;
    std::optional<double> precision;
    bool operator==(const Attribute&) const = default;
  };

  using Variant = std::variant<Edge, EdgeWeight, Attribute>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ObserveStmt(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const ObserveStmt&) const = default;
};

struct EvidenceDef {
  std::string name;
  std::string on_model;  // the belief model named after `on`
  std::vector<ObserveStmt> observations;  // source order
  std::string source;  // the body block, opening to closing brace inclusive; may be empty
  bool operator==(const EvidenceDef&) const = default;
};

}  // namespace nivorel::ast
