// Evidence blocks in the intermediate form: a field-by-field mirror of the
// syntax tree's evidence blocks and observations.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast/evidence.hpp"

namespace nivorel::evidence {

struct ObserveStmtIR {
  struct Edge {
    std::string edge_type;
    ast::NodeRef src;
    ast::NodeRef dst;
    ast::EvidenceMode mode;
  };
  struct EdgeWeight {
    std::string edge_type;
    ast::NodeRef src;
    ast::NodeRef dst;
    double value = 0.0;
    std::optional<double> precision;
  };
  struct Attribute {
    ast::NodeRef node;
    std::string attr;
    double value = 0.0;
    std::optional<double> precision;
  };

  using Kind = std::variant<Edge, EdgeWeight, Attribute>;
  Kind stmt;

  static ObserveStmtIR from(const ast::ObserveStmt& tree);
  ast::ObserveStmt to_ast() const;
  ObserveStmtIR clone() const { return *this; }
};

struct EvidenceIR {
  std::string name;
  std::string on_model;
  std::vector<ObserveStmtIR> observations;
  std::string source;

  static EvidenceIR from(const ast::EvidenceDef& tree);
  ast::EvidenceDef to_ast() const;
  EvidenceIR clone() const { return *this; }
};

}  // namespace nivorel::evidence
