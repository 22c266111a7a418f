// Flows in the intermediate form: a field-by-field mirror of the syntax
// tree's flows. The engine reads flows only in this form; there is no
// raising back to the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/flow.hpp"
#include "util/clonable.hpp"
#include "util/sum_type.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::flow {

// Names the alternatives in the same order as TransformIR::Variant.
enum class TransformIRKind : std::uint8_t { ApplyRule, ApplyRuleset, Snapshot, InferBeliefs, PruneEdges };

// One pipeline step, holding exactly one of five alternatives, each compared member by member with
// defaulted equality.
struct TransformIR : util::SumOps<TransformIR, TransformIRKind>, util::Clonable<TransformIR> {
  using Kind = TransformIRKind;

  struct ApplyRule {
    std::string rule;
    bool operator==(const ApplyRule&) const = default;
  };
  struct ApplyRuleset {
    // optimize_transforms drops an empty list and turns a one-name list into ApplyRule; longer
    // lists stay as written, duplicates included.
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
    // Folded with exists subqueries refused and no constants: a constantly false predicate removes
    // the step, and any other constant becomes the literal true.
    expr::ExprIR predicate;
    bool operator==(const PruneEdges&) const = default;
  };

  using Variant = std::variant<ApplyRule, ApplyRuleset, Snapshot, InferBeliefs, PruneEdges>;
  Variant variant;

  // Not explicit and limited to Variant's alternatives, so an alternative such as ApplyRule{"r"}
  // converts to a TransformIR wherever one is expected.
  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  TransformIR(T&& alt) : variant(std::forward<T>(alt)) {}

  // Declared here and defined in flow_ir.cpp, so the nested copy, move and comparison code is
  // compiled there once.
  NIVOREL_IR_VALUE_MEMBERS(TransformIR);

  static TransformIR from(const ast::Transform& tree);
};

enum class GraphExprIRKind : std::uint8_t { FromEvidence, FromGraph, Pipeline, SelectModel };

struct GraphExprIR : util::SumOps<GraphExprIR, GraphExprIRKind>, util::Clonable<GraphExprIR> {
  using Kind = GraphExprIRKind;

  struct FromEvidence {
    std::string evidence;
    bool operator==(const FromEvidence&) const = default;
  };
  // An alias of a graph exported or snapshotted by an earlier run.
  struct FromGraph {
    std::string alias;
    bool operator==(const FromGraph&) const = default;
  };
  struct Pipeline {
    std::string start;
    // referenced_rule_names reads rule names only from these steps, so a rule named in no pipeline
    // is dropped from the optimized program.
    std::vector<TransformIR> transforms;
    bool operator==(const Pipeline&) const = default;
  };
  struct SelectModel {
    std::vector<std::string> candidates;
    ast::ModelSelectionCriterion criterion;
    bool operator==(const SelectModel&) const = default;
  };

  using Variant = std::variant<FromEvidence, FromGraph, Pipeline, SelectModel>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  GraphExprIR(T&& alt) : variant(std::forward<T>(alt)) {}

  NIVOREL_IR_VALUE_MEMBERS(GraphExprIR);

  static GraphExprIR from(const ast::GraphExpr& tree);
};

// Equality is declared here and defaulted in flow_ir.cpp for the same reason as GraphExprIR's
// value members.
struct GraphDefIR {
  std::string name;
  GraphExprIR expr;
  bool operator==(const GraphDefIR&) const;  // defined out of line
};

// optimize_metrics keys its constant map by this name in declaration order; a later non-constant
// metric of the same name removes an earlier constant value.
struct MetricDefIR {
  std::string name;
  std::optional<std::string> on_graph;  // absent: the flow's last declared graph
  expr::ExprIR expr;
  bool operator==(const MetricDefIR&) const;  // defined out of line
};

struct ExportDefIR {
  std::string graph;
  std::string alias;
  bool operator==(const ExportDefIR&) const = default;
};

struct MetricExportDefIR {
  std::string metric;
  std::string alias;
  bool operator==(const MetricExportDefIR&) const = default;
};

struct MetricImportDefIR {
  std::string source_alias;
  std::string local_name;
  bool operator==(const MetricImportDefIR&) const = default;
};

// A whole flow; optimize_flow rewrites graphs and metrics and copies exports and imports
// unchanged.
struct FlowIR : util::Clonable<FlowIR> {
  std::string name;
  std::string on_model;
  std::vector<GraphDefIR> graphs;
  std::vector<MetricDefIR> metrics;
  std::vector<ExportDefIR> exports;
  std::vector<MetricExportDefIR> metric_exports;
  std::vector<MetricImportDefIR> metric_imports;

  bool operator==(const FlowIR&) const;  // defined out of line

  static FlowIR from(const ast::FlowDef& tree);
};

}  // namespace nivorel::flow
