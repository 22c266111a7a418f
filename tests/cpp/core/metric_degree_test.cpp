// degree() inside node metrics, read from the degrees one aggregate call
// builds once, against the per-call walk of the graph
// (BeliefGraph::degree_outgoing, which the reference node context asks for
// every node): the same values and the same first error, on a graph whose
// edges take every path a degree can take (pending insertions, one that
// moves a stored edge to another source, changed beliefs, a NaN
// probability, competing edges with and without their group).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/run_limits/run_limits.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "metric_test_support.hpp"
#include "support/graph_adjacency.hpp"
#include "util/road_counts.hpp"

namespace nivorel::metrictest {
namespace {

using engine::graph::AttrMap;
using engine::graph::CompetingGroupId;
using engine::graph::EdgeData;
using engine::graph::EdgePosterior;
using engine::graph::GaussianPosterior;
using engine::graph::make_shared_str;
using engine::metrics::MetricVariables;

// Nodes 0..7 are P, node 8 is Q; each P has x (= its id) and a threshold t.
// Edges, by source (probabilities):
//   0: 0.75, 0.5, 0.25, NaN (alpha inf), and the competing 0.25 / 0.75
//   1: 0.5, and a competing edge whose group is missing (counts as 0.0)
//   2: 2/3 (a changed belief), 0.1
//   3: stored edge 9 moved here from node 4 by a pending insertion (0.6)
//   5: a pending insertion (0.8)
//   8: 0.5 (a Q node)
BeliefGraph degree_graph(bool pending) {
  BeliefGraph g;
  const double thresholds[] = {0.5, kNaN, -0.0, 0.25, 0.75, -kInf, 1.0, 0.6};
  for (int i = 0; i < 8; ++i) {
    g.add_node("P", AttrMap{{"x", GaussianPosterior{static_cast<double>(i), 1.0}},
                            {"t", GaussianPosterior{thresholds[i], 1.0}}});
  }
  g.add_node("Q", AttrMap{{"x", GaussianPosterior{8.0, 1.0}}, {"t", GaussianPosterior{0.0, 1.0}}});
  g.add_edge(NodeId(0), NodeId(1), "k", 3.0, 1.0);   // 0
  g.add_edge(NodeId(0), NodeId(2), "k", 1.0, 1.0);   // 1
  g.add_edge(NodeId(0), NodeId(3), "k", 1.0, 3.0);   // 2
  g.add_edge(NodeId(0), NodeId(4), "k", kInf, 1.0);  // 3: inf / inf
  g.add_edge(NodeId(1), NodeId(0), "k", 2.0, 2.0);   // 4
  g.add_edge(NodeId(2), NodeId(0), "k", 1.0, 1.0);   // 5
  g.add_edge(NodeId(2), NodeId(1), "k", 1.0, 9.0);   // 6
  g.add_edge(NodeId(8), NodeId(0), "k", 1.0, 1.0);   // 7
  auto post = engine::graph::DirichletPosterior::make(std::vector<double>{1.0, 3.0});
  auto group = engine::graph::CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "likes",
                                                       {NodeId(5), NodeId(6)}, std::move(*post));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 0), make_shared_str("likes"), EdgeId(8),
                         NodeId(0), NodeId(5)});
  g.insert_edge(EdgeData{EdgePosterior::independent(3.0, 2.0), make_shared_str("k"), EdgeId(9), NodeId(4),
                         NodeId(5)});
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 1), make_shared_str("likes"), EdgeId(10),
                         NodeId(0), NodeId(6)});
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(7), 0), make_shared_str("likes"), EdgeId(11),
                         NodeId(1), NodeId(6)});
  g.ensure_owned();
  // Changes left in the log, or made part of the base.
  EXPECT_TRUE(g.observe_edge(EdgeId(5), true).has_value());
  g.insert_edge(EdgeData{EdgePosterior::independent(3.0, 2.0), make_shared_str("k"), EdgeId(9), NodeId(3),
                         NodeId(5)});
  g.add_edge(NodeId(5), NodeId(6), "k", 4.0, 1.0);
  if (!pending) g.ensure_owned();
  EXPECT_EQ(g.deltas().empty(), !pending);
  return g;
}

// degree() in every place a node expression stands, with one threshold,
// with several, and with a threshold that differs per node.
const char* const kNodeExpressions[] = {
    "degree(node)",
    "degree(node, min_prob = 0.5)",
    "degree(node, min_prob = 0.75) * 10 + degree(node, min_prob = -0.0) + degree(node, min_prob = 0.0) / 10",
    "degree(node, min_prob = E[node.t])",
    "degree(node, min_prob = E[node.t]) * 100 + degree(node, min_prob = 0.25)",
    "degree(node, min_prob = 0.2, min_prob = E[node.x] / 10)",
    "degree(node, min_prob = value / 4)",
    // Errors: the threshold's own comes first; then the node argument's.
    "1 / (degree(node, min_prob = 0.5) - 1)",
    "degree(x, min_prob = E[node.nope])",
    "E[node.nope] + degree(node)",
    "degree(node) + E[node.nope]",
};

TEST(MetricDegree, EachNodeAgreesWithTheWalk) {
  const MetricVariables vars;
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "pending changes" : "compacted");
    const BeliefGraph g = degree_graph(pending);
    for (const char* source : kNodeExpressions) node_both(source, g, vars);
  }
}

// The aggregates as the walk gives them: every node expression evaluated
// node by node in the reference context, combined as each aggregate
// combines them.
class Walked {
 public:
  Walked(const BeliefGraph& g, std::string label) : g_(g), label_(std::move(label)) {}

  ExecResult<double> count(const std::string& where) const {
    double n = 0;
    NIVOREL_TRY(each(where, [&](NodeId) -> ExecResult<void> {
      ++n;
      return {};
    }));
    return n;
  }
  ExecResult<double> sum(const std::string& where, const std::string& contrib) const {
    const ast::ExprAst c = parse_metric(contrib);
    engine::metrics::CompensatedSum s;
    NIVOREL_TRY(each(where, [&](NodeId n) -> ExecResult<void> {
      NIVOREL_ASSIGN_OR_RETURN(double x, engine::metrics::reference_node_expr(c, g_, vars_, n, std::nullopt));
      s.add(x);
      return {};
    }));
    return s.sum;
  }
  // init 0.
  ExecResult<double> fold(const std::string& where, const std::string& order_by, const std::string& step) const {
    const std::optional<ast::ExprAst> key = order_by.empty() ? std::nullopt : std::optional(parse_metric(order_by));
    std::vector<std::pair<double, NodeId>> order;
    NIVOREL_TRY(each(where, [&](NodeId n) -> ExecResult<void> {
      double k = n.value;
      if (key) {
        NIVOREL_ASSIGN_OR_RETURN(k, engine::metrics::reference_node_expr(*key, g_, vars_, n, std::nullopt));
      }
      order.emplace_back(k, n);
      return {};
    }));
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return !std::isnan(a.first) && (std::isnan(b.first) || a.first < b.first);
    });
    const ast::ExprAst s = parse_metric(step);
    double acc = 0.0;
    for (const auto& [k, n] : order) {
      NIVOREL_ASSIGN_OR_RETURN(double next, engine::metrics::reference_node_expr(s, g_, vars_, n, acc));
      if (!std::isfinite(next)) {
        return engine::errors::fail(engine::errors::Validation, engine::metrics::msg::kFoldStepNonFinite, next,
                                    engine::graph::debug_text(n));
      }
      acc = next;
    }
    return acc;
  }

 private:
  template <class F>
  ExecResult<void> each(const std::string& where, F&& f) const {
    const std::optional<ast::ExprAst> w = where.empty() ? std::nullopt : std::optional(parse_metric(where));
    for (std::uint32_t i = 0; i < g_.base().node_count(); ++i) {
      const NodeId n(i);
      if (*g_.base().strings().find(label_) != g_.base().stored_node_at(i).label) continue;
      if (w) {
        NIVOREL_ASSIGN_OR_RETURN(double keep, engine::metrics::reference_node_expr(*w, g_, vars_, n, std::nullopt));
        if (keep == 0.0) continue;
      }
      NIVOREL_TRY(f(n));
    }
    return {};
  }

  const BeliefGraph& g_;
  std::string label_;
  MetricVariables vars_;
};

std::string named(const char* name, const std::string& e) { return e.empty() ? "" : std::string(", ") + name + " = " + e; }

TEST(MetricDegree, AggregatesAgreeWithTheWalk) {
  struct Case {
    std::string where, by, order_by;
  };
  const Case cases[] = {
      {"", "degree(node)", ""},
      {"", "degree(node, min_prob = E[node.t])", ""},
      {"degree(node, min_prob = 0.5) > 0", "degree(node, min_prob = 0.5)", "-degree(node)"},
      {"degree(node, min_prob = E[node.t]) != 1", "degree(node) * 2 + degree(node, min_prob = 0.75)",
       "degree(node, min_prob = 0.25)"},
      {"E[node.x] < 6", "1 / degree(node, min_prob = 0.5)", "degree(node)"},
      {"degree(node, min_prob = 1 / (E[node.x] - 3)) >= 0", "degree(node)", ""},
      {"degree(node) > 0", "E[node.nope] + degree(node)", "degree(node, min_prob = E[node.t])"},
      {"", "degree(node) / (degree(node, min_prob = 0.6) - 1)", ""},
  };
  for (const bool pending : {true, false}) {
    const BeliefGraph g = degree_graph(pending);
    const Walked walked(g, "P");
    for (const Case& c : cases) {
      SCOPED_TRACE((pending ? "pending: " : "compacted: ") + c.where + " | " + c.by + " | " + c.order_by);
      EXPECT_EQ(eval_both("count_nodes(P" + named("where", c.where) + ")", g), outcome_text(walked.count(c.where)));
      EXPECT_EQ(eval_both("sum_nodes(P" + named("where", c.where) + named("contrib", c.by) + ")", g),
                outcome_text(walked.sum(c.where, c.by)));
      const std::string step = "value * 10 + " + c.by;
      EXPECT_EQ(eval_both("fold_nodes(P" + named("where", c.where) + named("order_by", c.order_by) + ", init = 0" +
                              named("step", step) + ")",
                          g),
                outcome_text(walked.fold(c.where, c.order_by, step)));
    }
  }
}

// avg_degree against the walk over the graph's adjacency map: every node
// of the label in id order, the edges listed under (node, type) in list
// order. Here besides the degree graph's edges, a new id inserted twice
// (under two sources) and a stored edge replaced by one of another type.
ExecResult<double> walked_avg_degree(const BeliefGraph& g, const std::string& label, const std::string& type,
                                     double min_prob) {
  const auto adjacency = engine::graph::testing::adjacency_outgoing_by_type(g);
  std::vector<NodeId> nodes;
  for (std::uint32_t i = 0; i < g.base().node_count(); ++i) {
    const auto& node = g.base().stored_node_at(i);
    if (g.base().strings().text(node.label) == label) nodes.push_back(node.id);
  }
  std::sort(nodes.begin(), nodes.end());
  std::size_t edges = 0;
  for (NodeId n : nodes) {
    auto it = adjacency.find(engine::graph::testing::AdjacencyKey{n, make_shared_str(type)});
    if (it == adjacency.end()) continue;
    for (EdgeId e : it->second) {
      NIVOREL_ASSIGN_OR_RETURN(double p, g.prob_mean(e));
      if (p >= min_prob) ++edges;
    }
  }
  return nodes.empty() ? 0.0 : static_cast<double>(edges) / static_cast<double>(nodes.size());
}

TEST(MetricDegree, AvgDegreeAgreesWithTheAdjacencyMap) {
  for (const bool pending : {true, false}) {
    BeliefGraph g = degree_graph(true);
    g.insert_edge(EdgeData{EdgePosterior::independent(1.0, 1.0), make_shared_str("k"), EdgeId(20), NodeId(6),
                           NodeId(7)});
    g.insert_edge(EdgeData{EdgePosterior::independent(4.0, 1.0), make_shared_str("k"), EdgeId(20), NodeId(7),
                           NodeId(6)});
    g.insert_edge(EdgeData{EdgePosterior::independent(1.0, 4.0), make_shared_str("m"), EdgeId(6), NodeId(2),
                           NodeId(1)});
    if (!pending) g.ensure_owned();
    const struct {
      const char* label;
      const char* type;
      double min_prob;
    } cases[] = {
        {"P", "k", 0.0}, {"P", "k", 0.5}, {"P", "k", 0.6},  {"P", "k", 0.8},     {"Q", "k", 0.0},
        {"P", "m", 0.0}, {"P", "m", 0.5}, {"P", "likes", 0.0}, {"P", "none", 0.0}, {"Nobody", "k", 0.0},
    };
    for (const auto& c : cases) {
      const std::string source = std::string("avg_degree(") + c.label + ", " + c.type +
                                 ", min_prob = " + util::fmt_debug(c.min_prob) + ")";
      SCOPED_TRACE((pending ? "pending: " : "compacted: ") + source);
      EXPECT_EQ(eval_both(source, g), outcome_text(walked_avg_degree(g, c.label, c.type, c.min_prob)));
    }
  }
}

// One aggregate call builds the degrees once, shared by its where, order_by,
// contribution and step: the counts for the first threshold asked, the rows
// only when another threshold is asked.
TEST(MetricDegree, OneBuildPerAggregateCall) {
  const BeliefGraph g = degree_graph(true);
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  struct Case {
    const char* source;
    std::uint64_t counts, rows;
  };
  const Case cases[] = {
      {"nodes(P) |> sum(by = degree(node))", 1, 0},
      {"nodes(P) |> where degree(node) > 0 |> sum(by = degree(node) * E[node.x])", 1, 0},
      {"nodes(P) |> where degree(node, min_prob = 0.5) > 0 |> sum(by = degree(node))", 1, 1},
      {"sum_nodes(P, contrib = degree(node, min_prob = E[node.x] / 10))", 1, 1},
      {"fold_nodes(P, where = degree(node) > 0, order_by = degree(node), init = 0, step = value + degree(node))", 1,
       0},
      {"count_nodes(P, where = degree(node) > 1) + count_nodes(P, where = degree(node) > 2)", 2, 0},
      {"nodes(P) |> sum(by = E[node.x])", 0, 0},
  };
  for (const Case& c : cases) {
    nivorel::util::road_counts::reset();
    ASSERT_TRUE(engine::metrics::eval_metric_expr(parse_metric(c.source), g, registry, {}).has_value()) << c.source;
    EXPECT_EQ(nivorel::util::road_counts::taken("degree.counts"), c.counts) << c.source;
    EXPECT_EQ(nivorel::util::road_counts::taken("degree.rows"), c.rows) << c.source;
  }
}

// A stop while the degrees are built ends the aggregate with the interrupted
// error, never with a value or error of counts built part way: here a
// division by a degree that a partial count would leave at 0.
TEST(MetricDegree, AStopWhileBuildingEndsTheCall) {
  BeliefGraph g;
  for (int i = 0; i < 300; ++i) g.add_node("P", AttrMap{{"x", GaussianPosterior{1.0, 1.0}}});
  for (int i = 0; i < 300; ++i) g.add_edge(NodeId(i), NodeId((i + 1) % 300), "k", 1.0, 1.0);
  g.ensure_owned();
  const engine::metrics::MetricRegistry registry = engine::metrics::MetricRegistry::with_builtins();
  const ast::ExprAst metric =
      parse_metric("nodes(P) |> sum(by = 1 / degree(node) + 1 / degree(node, min_prob = E[node.x] / 4))");
  ASSERT_EQ(outcome_text(engine::metrics::eval_metric_expr(metric, g, registry, {})), "600.0");
  struct StopAt {
    std::size_t asked = 0, at = 0;  // never stops when `at` is 0
    static bool ask(void* self) {
      auto& s = *static_cast<StopAt*>(self);
      ++s.asked;
      return s.at != 0 && s.asked >= s.at;
    }
  };
  auto run = [&](StopAt& stop) {
    engine::run_limits::Limits limits;
    limits.stop = {&StopAt::ask, &stop};
    limits.poll_interval = 1;  // every poll asks
    const engine::run_limits::ScopedLimits scope(limits);
    return engine::metrics::eval_metric_expr(metric, g, registry, {});
  };
  StopAt never;
  ASSERT_EQ(outcome_text(run(never)), "600.0");
  // The nodes' polls (300), the counts' walk (300 edges) and the rows' two
  // walks.
  ASSERT_GE(never.asked, 1200u);
  for (std::size_t at = 1; at <= never.asked; ++at) {
    StopAt stop{0, at};
    const ExecResult<double> r = run(stop);
    ASSERT_FALSE(r.has_value()) << "stop at question " << at;
    ASSERT_EQ(r.error().kind, engine::errors::ExecErrorKind::Interrupted) << "stop at question " << at;
  }
}

}  // namespace
}  // namespace nivorel::metrictest
