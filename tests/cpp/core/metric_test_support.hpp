// Shared pieces of the metric tests: a small graph with hand-checkable
// values, metric expressions parsed from source text, and evaluation of a
// flow-level expression both ways (as a run evaluates it, in the tree form
// its plan holds, and by the plain reference interpreter), checking that
// both give the same outcome.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/metric_registry.hpp"
#include "frontend/ast/debug_print.hpp"
#include "frontend/parser/builders.hpp"
#include "ir/expr/expr_ir.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "reference/reference_contexts.hpp"
#include "reference/reference_interpreter.hpp"
#include "util/number_format.hpp"

namespace nivorel::metrictest {

using engine::errors::ExecError;
using engine::errors::ExecErrorKind;
using engine::errors::ExecResult;
using engine::graph::BeliefGraph;
using engine::graph::EdgeId;
using engine::graph::NodeId;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Nodes, in id order:
//   0 Person  x ~ N(10, precision 0.25)  (sd 2)   o = 2
//   1 Company x ~ N(5, 1)
//   2 Person  x ~ N(2, 4)                (sd 0.5) o = 1
//   3 Person  x ~ N(3, 1)                         o = NaN
// Edges:
//   0 knows 0 -> 2 Beta(3, 1)  p = 0.75
//   1 knows 0 -> 3 Beta(1, 3)  p = 0.25
//   2 knows 2 -> 3 Beta(1, 1)  p = 0.5
//   3, 4 likes 0 -> 2, 0 -> 3: competing group 0 with concentrations [1, 3]
//        (p = 0.25 and 0.75)
inline BeliefGraph metric_graph() {
  using engine::graph::AttrMap;
  using engine::graph::GaussianPosterior;
  BeliefGraph g;
  g.add_node("Person", AttrMap{{"x", GaussianPosterior{10.0, 0.25}}, {"o", GaussianPosterior{2.0, 1.0}}});
  g.add_node("Company", AttrMap{{"x", GaussianPosterior{5.0, 1.0}}});
  g.add_node("Person", AttrMap{{"x", GaussianPosterior{2.0, 4.0}}, {"o", GaussianPosterior{1.0, 1.0}}});
  g.add_node("Person", AttrMap{{"x", GaussianPosterior{3.0, 1.0}}, {"o", GaussianPosterior{kNaN, 1.0}}});
  g.add_edge(NodeId(0), NodeId(2), "knows", 3.0, 1.0);
  g.add_edge(NodeId(0), NodeId(3), "knows", 1.0, 3.0);
  g.add_edge(NodeId(2), NodeId(3), "knows", 1.0, 1.0);
  auto post = engine::graph::DirichletPosterior::make(std::vector<double>{1.0, 3.0});
  auto group = engine::graph::CompetingEdgeGroup::make(engine::graph::CompetingGroupId(0), NodeId(0), "likes",
                                                       {NodeId(2), NodeId(3)}, std::move(*post));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
  using engine::graph::EdgeData;
  using engine::graph::EdgePosterior;
  g.insert_edge(EdgeData{EdgePosterior::competing(engine::graph::CompetingGroupId(0), 0),
                         engine::graph::make_shared_str("likes"), EdgeId(3), NodeId(0), NodeId(2)});
  g.insert_edge(EdgeData{EdgePosterior::competing(engine::graph::CompetingGroupId(0), 1),
                         engine::graph::make_shared_str("likes"), EdgeId(4), NodeId(0), NodeId(3)});
  g.ensure_owned();
  return g;
}

// The tree of `metric m = <source>` as the tree builder makes it.
inline ast::ExprAst parse_metric(const std::string& source) {
  auto program = parser::parse_program("flow F on M { metric m = " + source + " }");
  if (!program) {
    ADD_FAILURE() << "does not parse: " << source;
    return ast::ExprAst::number(0.0);
  }
  return program->flows.at(0).metrics.at(0).expr;
}

inline expr::ExprIR parse_metric_ir(const std::string& source) { return expr::ExprIR::from(parse_metric(source)); }

// A value or an error, as text that keeps every detail: the value's bits
// through its debug form, or the error's kind and message.
inline std::string outcome_text(const ExecResult<double>& r) {
  if (r) return util::fmt_debug(*r);
  const char* kinds[] = {"Parse", "Validation", "Execution", "Numerical", "Internal", "Interrupted"};
  return std::string(kinds[static_cast<int>(r.error().kind)]) + ": " + r.error().message;
}

// Evaluates a flow-level metric expression as a run does and by the
// reference interpreter, expects both to agree, and returns the outcome as
// outcome_text.
inline std::string eval_both(const expr::ExprIR& e, const BeliefGraph& graph,
                             const engine::metrics::MetricVariables& variables = {}) {
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  const ast::ExprAst planned = e.to_ast();
  const std::string a = outcome_text(engine::metrics::eval_metric_expr(planned, graph, registry, variables));
  const std::string b = outcome_text(reference::metric_expr(e, graph, registry, variables));
  const std::string c = outcome_text(engine::metrics::reference_metric_expr(planned, graph, registry, variables));
  EXPECT_EQ(a, b) << "the engine and the reference interpreter differ";
  EXPECT_EQ(a, c) << "the engine and the reference context differ";
  return a;
}

// A per-node expression as an aggregate evaluates it (resolved once) and by
// the reference context's walk, at every node of `graph` with and without
// a fold accumulator: both must agree. Returns the outcome at node 0
// without accumulator.
inline std::string node_both(const std::string& source, const BeliefGraph& graph,
                             const engine::metrics::MetricVariables& variables = {}) {
  SCOPED_TRACE(source);
  const ast::ExprAst e = parse_metric(source);
  std::string first;
  for (const bool with_value : {false, true}) {
    const engine::metrics::NodeExpr resolved(e, graph, variables, with_value);
    const std::optional<double> value = with_value ? std::optional<double>(1.5) : std::nullopt;
    for (std::uint32_t n = 0; n < graph.base().node_count(); ++n) {
      const std::string a = outcome_text(resolved.eval(NodeId(n), value));
      const std::string b = outcome_text(engine::metrics::reference_node_expr(e, graph, variables, NodeId(n), value));
      EXPECT_EQ(a, b) << "node " << n << (with_value ? " with accumulator" : "");
      if (first.empty()) first = a;
    }
  }
  return first;
}

inline std::string eval_both(const std::string& source, const BeliefGraph& graph,
                             const engine::metrics::MetricVariables& variables = {}) {
  SCOPED_TRACE(source);
  return eval_both(parse_metric_ir(source), graph, variables);
}

// A run's stop check that says stop at its `stop_at`-th question.
struct StopAt {
  std::size_t asked = 0;
  std::size_t stop_at = 0;
  static bool ask(void* self) {
    auto& s = *static_cast<StopAt*>(self);
    return ++s.asked >= s.stop_at;
  }
};

}  // namespace nivorel::metrictest
