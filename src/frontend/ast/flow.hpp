// Flows: graphs, metrics, exports and imports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "util/sum_type.hpp"

namespace nivorel::ast {

enum class ModelSelectionCriterion : std::uint8_t {
  EdgeAic,  // edge_aic
  EdgeBic,  // edge_bic
};

enum class TransformKind : std::uint8_t { ApplyRule, ApplyRuleset, Snapshot, InferBeliefs, PruneEdges };

struct Transform : util::SumOps<Transform, TransformKind> {
  using Kind = TransformKind;

  struct ApplyRule {
    std::string rule;
    bool operator==(const ApplyRule&) const = default;
  };
  // At least one rule name when built from source.
  struct ApplyRuleset {
    std::vector<std::string> rules;
    bool operator==(const ApplyRuleset&) const = default;
  };
  struct Snapshot {
    std::string name;
    bool operator==(const Snapshot&) const = default;
  };
  struct InferBeliefs {
    bool operator==(const InferBeliefs&) const = default;
  };
  struct PruneEdges {
    std::string edge_type;
    ExprAst predicate;
    bool operator==(const PruneEdges&) const = default;
  };

  using Variant = std::variant<ApplyRule, ApplyRuleset, Snapshot, InferBeliefs, PruneEdges>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  Transform(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const Transform&) const = default;
};

enum class GraphExprKind : std::uint8_t { FromEvidence, FromGraph, Pipeline, SelectModel };

struct GraphExpr : util::SumOps<GraphExpr, GraphExprKind> {
  using Kind = GraphExprKind;

  struct FromEvidence {
    std::string evidence;  // evidence block name
    bool operator==(const FromEvidence&) const = default;
  };
  // An alias exported or snapshotted by an earlier run (quotes removed).
  struct FromGraph {
    std::string alias;
    bool operator==(const FromGraph&) const = default;
  };
  struct Pipeline {
    std::string start;  // a graph of this flow
    std::vector<Transform> transforms;  // at least one
    bool operator==(const Pipeline&) const = default;
  };
  struct SelectModel {
    std::vector<std::string> candidates;  // graphs of this flow, source order
    ModelSelectionCriterion criterion;
    bool operator==(const SelectModel&) const = default;
  };

  using Variant = std::variant<FromEvidence, FromGraph, Pipeline, SelectModel>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  GraphExpr(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const GraphExpr&) const = default;
};

struct GraphDef {
  std::string name;
  GraphExpr expr;
  bool operator==(const GraphDef&) const = default;
};

struct MetricDef {
  std::string name;
  std::optional<std::string> on_graph;  // absent: the flow's last declared graph
  ExprAst expr;
  bool operator==(const MetricDef&) const = default;
};

struct ExportDef {
  std::string graph;
  std::string alias;
  bool operator==(const ExportDef&) const = default;
};

struct MetricExportDef {
  std::string metric;
  std::string alias;
  bool operator==(const MetricExportDef&) const = default;
};

struct MetricImportDef {
  std::string source_alias;  // a metric exported by an earlier run
  std::string local_name;    // the name bound in this flow
  bool operator==(const MetricImportDef&) const = default;
};

struct FlowDef {
  std::string name;
  std::string on_model;  // the belief model named after `on`
  std::vector<GraphDef> graphs;
  std::vector<MetricDef> metrics;
  std::vector<ExportDef> exports;
  std::vector<MetricExportDef> metric_exports;
  std::vector<MetricImportDef> metric_imports;
  bool operator==(const FlowDef&) const = default;
};

}  // namespace nivorel::ast
