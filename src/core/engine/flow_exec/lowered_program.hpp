// Lowered expressions: a flow-level expression flattened into a list of
// register operations that a small loop runs over an array of doubles.
// Metric expressions and prune predicates each have their own operation
// set; both compute exactly what the tree interpreter computes, through the
// same operator functions (ir/expr/ops.hpp).
//
// Running a program either yields the value or reports that an operation
// failed; the caller then interprets the expression, whose value or error
// is the answer. So a lowered program never has to reproduce an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/graph/ids.hpp"
#include "core/metrics/metric_registry.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/expr_ir.hpp"
#include "util/sum_type.hpp"

namespace nivorel::engine::graph {
class BeliefGraph;
}

namespace nivorel::engine::flow_exec {

// Operations shared by both operation sets; each writes register `dst`.
struct LoweredConst {
  std::size_t dst;
  double value;
  bool operator==(const LoweredConst&) const = default;
};
struct LoweredBool {
  std::size_t dst;
  bool value;
  bool operator==(const LoweredBool&) const = default;
};
struct LoweredUnary {
  ast::UnaryOp op;
  std::size_t dst;
  std::size_t src;
  bool operator==(const LoweredUnary&) const = default;
};
struct LoweredBinary {
  ast::BinaryOp op;
  std::size_t dst;
  std::size_t lhs;
  std::size_t rhs;
  bool operator==(const LoweredBinary&) const = default;
};

enum class LoweredMetricOpKind : std::uint8_t { Const, Bool, Var, Unary, Binary };

struct LoweredMetricOp : util::SumOps<LoweredMetricOp, LoweredMetricOpKind> {
  using Kind = LoweredMetricOpKind;
  // dst = the metric variable `name`; an absent variable fails the run.
  struct Var {
    std::size_t dst;
    std::string name;
    bool operator==(const Var&) const = default;
  };
  using Variant = std::variant<LoweredConst, LoweredBool, Var, LoweredUnary, LoweredBinary>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  LoweredMetricOp(T&& alt) : variant(std::forward<T>(alt)) {}
  bool operator==(const LoweredMetricOp&) const = default;
};

enum class LoweredPruneOpKind : std::uint8_t { Const, Bool, ProbEdge, Unary, Binary };

struct LoweredPruneOp : util::SumOps<LoweredPruneOp, LoweredPruneOpKind> {
  using Kind = LoweredPruneOpKind;
  // dst = mean existence probability of the edge under test.
  struct ProbEdge {
    std::size_t dst;
    bool operator==(const ProbEdge&) const = default;
  };
  using Variant = std::variant<LoweredConst, LoweredBool, ProbEdge, LoweredUnary, LoweredBinary>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  LoweredPruneOp(T&& alt) : variant(std::forward<T>(alt)) {}
  bool operator==(const LoweredPruneOp&) const = default;
};

// Registers are numbered in post-order: operands before their operator, so
// the root's register is the last one written.
template <class Op>
struct LoweredProgram {
  std::vector<Op> ops;
  std::size_t result_register = 0;
  std::size_t register_count = 0;
};
using LoweredMetricProgram = LoweredProgram<LoweredMetricOp>;
using LoweredPruneProgram = LoweredProgram<LoweredPruneOp>;

// Lowers a metric expression: numbers, booleans, variables, unary and
// binary operators. Nothing for anything else (calls, field access, exists).
[[nodiscard]] std::optional<LoweredMetricProgram> lower_metric_expr(const expr::ExprIR& e);

// Lowers a prune predicate: numbers, booleans, `prob(edge)` (exactly one
// positional argument, the variable `edge`), unary and binary operators.
// Nothing for anything else (other calls, variables, field access, exists).
[[nodiscard]] std::optional<LoweredPruneProgram> lower_prune_predicate(const expr::ExprIR& e);

// Runs a program; nothing when an operation failed (absent variable,
// refused operator, failed edge query).
[[nodiscard]] std::optional<double> run_lowered(const LoweredMetricProgram& program,
                                                const metrics::MetricVariables& variables);
[[nodiscard]] std::optional<double> run_lowered(const LoweredPruneProgram& program,
                                                const graph::BeliefGraph& graph, graph::EdgeId edge);

}  // namespace nivorel::engine::flow_exec
