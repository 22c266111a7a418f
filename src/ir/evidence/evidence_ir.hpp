// Evidence blocks in the intermediate form: a field-by-field mirror of the
// syntax tree's evidence blocks and observations. Node references and edge
// modes are the syntax tree's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/evidence.hpp"
#include "ir/expr/value_members.hpp"
#include "util/clonable.hpp"
#include "util/sum_type.hpp"

namespace nivorel::evidence {

enum class ObserveStmtIRKind : std::uint8_t { Edge, EdgeWeight, Attribute };

struct ObserveStmtIR : util::SumOps<ObserveStmtIR, ObserveStmtIRKind>, util::Clonable<ObserveStmtIR> {
  using Kind = ObserveStmtIRKind;

  struct Edge {
    std::string edge_type;
    ast::NodeRef src;
    ast::NodeRef dst;
    ast::EvidenceMode mode;
    bool operator==(const Edge&) const = default;
  };
  struct EdgeWeight {
    std::string edge_type;
    ast::NodeRef src;
    ast::NodeRef dst;
    double value;
    std::optional<double> precision;
    bool operator==(const EdgeWeight&) const = default;
  };
  struct Attribute {
    ast::NodeRef node;
    std::string attr;
    double value;
    std::optional<double> precision;
    bool operator==(const Attribute&) const = default;
  };

  using Variant = std::variant<Edge, EdgeWeight, Attribute>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ObserveStmtIR(T&& alt) : variant(std::forward<T>(alt)) {}

  NIVOREL_IR_VALUE_MEMBERS(ObserveStmtIR);

  static ObserveStmtIR from(const ast::ObserveStmt& tree);
  [[nodiscard]] ast::ObserveStmt to_ast() const;
};

struct EvidenceIR : util::Clonable<EvidenceIR> {
  std::string name;
  std::string on_model;
  std::vector<ObserveStmtIR> observations;
  std::string source;  // the block's body text, carried unchanged

  bool operator==(const EvidenceIR&) const;  // defined out of line

  static EvidenceIR from(const ast::EvidenceDef& tree);
  [[nodiscard]] ast::EvidenceDef to_ast() const;
};

}  // namespace nivorel::evidence
