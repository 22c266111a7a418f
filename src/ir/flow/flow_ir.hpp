// Flows in the intermediate form: a field-by-field mirror of the syntax
// tree's flows. The engine reads flows only in this form; there is no
// raising back to the tree.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frontend/ast/flow.hpp"
#include "ir/expr/expr_ir.hpp"

namespace nivorel::flow {

struct TransformIR {
  struct ApplyRule {
    std::string rule;
  };
  struct ApplyRuleset {
    std::vector<std::string> rules;
  };
  struct Snapshot {
    std::string name;
  };
  struct InferBeliefs {};
  struct PruneEdges {
    std::string edge_type;
    expr::ExprIR predicate;
  };

  using Kind = std::variant<ApplyRule, ApplyRuleset, Snapshot, InferBeliefs, PruneEdges>;
  Kind transform;

  static TransformIR from(const ast::Transform& tree);
  TransformIR clone() const { return *this; }
};

struct GraphExprIR {
  struct FromEvidence {
    std::string evidence;
  };
  struct FromGraph {
    std::string alias;
  };
  struct Pipeline {
    std::string start;
    std::vector<TransformIR> transforms;
  };
  struct SelectModel {
    std::vector<std::string> candidates;
    ast::ModelSelectionCriterion criterion;
  };

  using Kind = std::variant<FromEvidence, FromGraph, Pipeline, SelectModel>;
  Kind expr;

  static GraphExprIR from(const ast::GraphExpr& tree);
  GraphExprIR clone() const { return *this; }
};

struct GraphDefIR {
  std::string name;
  GraphExprIR expr;
};

struct MetricDefIR {
  std::string name;
  std::optional<std::string> on_graph;  // absent: the flow's last declared graph
  expr::ExprIR expr;
};

struct ExportDefIR {
  std::string graph;
  std::string alias;
};

struct MetricExportDefIR {
  std::string metric;
  std::string alias;
};

struct MetricImportDefIR {
  std::string source_alias;
  std::string local_name;
};

struct FlowIR {
  std::string name;
  std::string on_model;
  std::vector<GraphDefIR> graphs;
  std::vector<MetricDefIR> metrics;
  std::vector<ExportDefIR> exports;
  std::vector<MetricExportDefIR> metric_exports;
  std::vector<MetricImportDefIR> metric_imports;

  static FlowIR from(const ast::FlowDef& tree);
  FlowIR clone() const { return *this; }
};

}  // namespace nivorel::flow
