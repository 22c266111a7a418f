// The batch roads of the node aggregates against the node-by-node road: a
// graph without pending changes takes the batch roads, the same graph with
// one pending change goes node by node, and both must give the same value
// or the same first error (and the reference interpreter agrees), with the
// faults placed in the middle of a batch, NaN among the values, and a stop
// asked at any poll.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../common/roads.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

using testing_support::expect_roads;
using testing_support::Roads;

// 300 nodes; every fifth is a Q, the others P, so that P's positions have
// gaps. Every node has x and y; a P's x is one of a few values (0 among
// them) and its y one of a few more,
// except: node 97 has x = 100 and node 230 x = 200 (the zeros of the
// divisions below), node 133 has x = 1 and y = NaN; with `ragged`, node 171
// lacks y, so the nodes no longer list the same attributes.
BeliefGraph batch_graph(unsigned seed, bool ragged) {
  using engine::graph::AttrMap;
  using engine::graph::GaussianPosterior;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(-8, 8);
  BeliefGraph g;
  for (int i = 0; i < 300; ++i) {
    if (i % 5 == 4) {
      g.add_node("Q", AttrMap{{"x", GaussianPosterior{1.0, 1.0}}, {"y", GaussianPosterior{1.0, 1.0}}});
      continue;
    }
    double x = pick(rng) * 0.25;
    double y = 1.0 + (pick(rng) + 8) * 0.125;
    if (i == 97) x = 100.0;
    if (i == 230) x = 200.0;
    if (i == 133) {
      x = 1.0;
      y = kNaN;
    }
    AttrMap attrs{{"x", GaussianPosterior{x, 1.0}}};
    if (!(ragged && i == 171)) attrs.insert_or_assign("y", GaussianPosterior{y, 1.0});
    g.add_node("P", attrs);
  }
  g.ensure_owned();
  return g;
}

// The same graph with one pending change that changes no value: its nodes
// are read by id, node by node.
BeliefGraph with_pending_change(const BeliefGraph& g) {
  BeliefGraph pending = g;
  const double x = *pending.expectation(NodeId(0), pending.attr_ref("x"));
  EXPECT_TRUE(pending.set_expectation(NodeId(0), "x", x).has_value());
  EXPECT_FALSE(pending.deltas().empty());
  return pending;
}

struct Row {
  const char* name;
  std::string source;
  Roads roads;  // on the compacted graph whose nodes list the same attributes
};

const Roads kNoBatch{{}, {"node-where.batch", "sum.batch", "fold-key.batch", "fold-step.batch", "fold-step.chain"}};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"count", "nodes(P) |> count()", {}},
      {"count where", "nodes(P) |> where E[node.x] > 0 |> count()", {{"node-where.batch"}, {"node-where.node-by-node"}}},
      {"count where NaN takes part", "nodes(P) |> where E[node.y] |> count()", {{"node-where.batch"}, {}}},
      {"count where fails mid-batch", "nodes(P) |> where 1 / (E[node.x] - 100) |> count()",
       {{"node-where.batch", "node-where.node-by-node"}, {}}},
      {"sum", "nodes(P) |> sum(by = E[node.x] * 2 - E[node.x] / 4)", {{"sum.batch"}, {"sum.node-by-node"}}},
      {"sum of NaN", "nodes(P) |> sum(by = E[node.y])", {{"sum.batch"}, {}}},
      {"sum where", "nodes(P) |> where E[node.x] < 50 and E[node.y] < 5 |> sum(by = E[node.x] * E[node.y])",
       {{"node-where.batch", "sum.batch"}, {"node-where.node-by-node", "sum.node-by-node"}}},
      {"sum where, by fails mid-batch on NaN", "nodes(P) |> where E[node.x] >= 0 |> sum(by = E[node.x] * E[node.y])",
       {{"node-where.batch", "sum.batch", "sum.node-by-node"}, {}}},
      // Node 97: its where fails before its by would.
      {"where fails before by on one node",
       "nodes(P) |> where E[node.x] < 150 and 1 / (E[node.x] - 100) |> sum(by = E[node.x] * big)",
       {{"node-where.node-by-node"}, {}}},
      // by fails on node 97, where on node 230: by's error.
      {"by fails on an earlier node than where", "nodes(P) |> where 1 / (E[node.x] - 200) |> sum(by = E[node.x] * big)",
       {{"node-where.batch", "sum.node-by-node"}, {}}},
      {"avg where", "nodes(P) |> where E[node.x] != 0 and E[node.x] < 50 |> avg(by = E[node.x])",
       {{"node-where.batch", "sum.batch"}, {}}},
      {"fold", "nodes(P) |> where E[node.x] < 50 and E[node.y] < 5 |> fold(init = 1, step = value * 0.5 + E[node.x])",
       {{"node-where.batch", "fold-step.chain"}, {"fold-step.batch", "fold-step.node-by-node"}}},
      // Node 133's part (1 * NaN) is refused: the chain road ends before
      // any step, and the batches step as before.
      {"fold step fails mid-batch on NaN", "nodes(P) |> fold(init = 0, step = value + E[node.x] * E[node.y])",
       {{"fold-step.batch", "fold-step.node-by-node"}, {}}},
      {"fold step not finite mid-batch", "nodes(P) |> fold(init = 0, step = E[node.y])", {{"fold-step.batch"}, {}}},
      {"fold step refused by its value", "nodes(P) |> fold(init = 1, step = value * 0 + E[node.y])",
       {{"fold-step.chain"}, {"fold-step.batch"}}},
      {"fold step refused late", "nodes(P) |> fold(init = 1, step = value * 30 + 1)", {{"fold-step.chain"}, {}}},
      // The chain's other shapes: `value` on the right, a division by a part
      // that is 0 (x is 0 on some nodes; x - 100 on node 97), a unary among
      // four operations, a comparison; then steps with two parts (each
      // E[...] is a part of its own), which the chain road does not take.
      {"fold chain, value on the right", "nodes(P) |> fold(init = 2, step = E[node.x] - value * 0.5)",
       {{"fold-step.chain"}, {"fold-step.batch"}}},
      {"fold chain divides by a part that is 0", "nodes(P) |> fold(init = 1, step = value / E[node.x] + 1)",
       {{"fold-step.chain"}, {"fold-step.batch"}}},
      {"fold chain divided by 0 on a key that is 100",
       "nodes(P) |> order_by(E[node.x]) |> fold(init = 1, step = value * 0.5 / (E[node.x] - 100))",
       {{"fold-step.chain"}, {"fold-step.batch"}}},
      {"fold chain with a unary among four operations",
       "nodes(P) |> order_by(-E[node.y]) |> fold(init = 0, step = -(value + E[node.x]) * 0.5 - 1)",
       {{"fold-key.batch", "fold-step.chain"}, {"fold-step.batch"}}},
      {"fold step reading its attribute twice", "nodes(P) |> fold(init = 0, step = (value < E[node.x]) + E[node.x])",
       {{"fold-step.batch"}, {"fold-step.chain"}}},
      {"fold chain compares", "nodes(P) |> where E[node.x] < 50 |> fold(init = 0, step = value >= E[node.x])",
       {{"fold-step.chain"}, {"fold-step.batch"}}},
      {"fold step with two parts", "nodes(P) |> order_by(E[node.x]) |> fold(init = 0, step = value * E[node.y] + E[node.x])",
       {{"fold-step.batch"}, {"fold-step.chain"}}},
      {"fold over no node", "nodes(P) |> where E[node.x] > 1000 |> order_by(E[node.x]) |> fold(init = 3, step = value * 0.5 + E[node.y])",
       {{"fold-step.chain"}, {}}},
      {"fold order_by, NaN keys and ties",
       "nodes(P) |> where E[node.x] < 50 |> order_by(E[node.y]) |> fold(init = 0, step = value * 0.5 + E[node.x])",
       {{"fold-key.batch", "fold-step.chain"}, {"fold-key.node-by-node", "fold-step.batch"}}},
      {"fold order_by fails mid-batch", "nodes(P) |> order_by(1 / (E[node.x] - 100)) |> fold(init = 0, step = value)",
       {{"fold-key.batch", "fold-key.node-by-node"}, {}}},
      {"fold where and key by batch, step node by node",
       "nodes(P) |> where E[node.x] < 50 |> order_by(-E[node.x]) |> fold(init = 0, step = value + degree(node))",
       {{"node-where.batch", "fold-key.batch", "fold-step.node-by-node"}, {"fold-step.batch"}}},
  };
  return table;
}

// A metric variable: number literals have no exponent.
const engine::metrics::MetricVariables kVars = {{"big", 1e307}};

std::string run(const std::string& source, const BeliefGraph& g) {
  return outcome_text(engine::metrics::eval_metric_expr(parse_metric(source), g,
                                                        engine::metrics::MetricRegistry::with_builtins(), kVars));
}

TEST(MetricBatches, BatchRoadsAgreeWithNodeByNode) {
  for (const bool ragged : {false, true}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE((ragged ? "ragged, seed " : "seed ") + std::to_string(seed));
      const BeliefGraph compacted = batch_graph(seed, ragged);
      ASSERT_EQ(compacted.base().attr_names_shared(), !ragged);
      const BeliefGraph pending = with_pending_change(compacted);
      for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(eval_both(row.source, compacted, kVars), eval_both(row.source, pending, kVars));
        util::road_counts::reset();
        static_cast<void>(run(row.source, pending));
        expect_roads(kNoBatch);
        if (!ragged) {
          util::road_counts::reset();
          static_cast<void>(run(row.source, compacted));
          expect_roads(row.roads);
        }
      }
    }
  }
}

// Outcomes worked out by hand on the graph of seed 1: the first failing
// node decides, wherever it stands in its batch.
TEST(MetricBatches, FirstErrorsInTheMiddleOfABatch) {
  const BeliefGraph g = batch_graph(1, false);
  const BeliefGraph ragged = batch_graph(1, true);
  const std::string big = "1" + std::string(307, '0');
  const struct {
    const BeliefGraph* graph;
    std::string source;
    std::string expected;
  } cases[] = {
      {&g, "nodes(P) |> where E[node.y] |> count()", "240.0"},
      {&g, "nodes(P) |> where 1 / (E[node.x] - 100) |> count()", "Validation: division by zero"},
      {&g, "nodes(P) |> sum(by = E[node.y])", "NaN"},
      {&g, "nodes(P) |> where E[node.x] >= 0 |> sum(by = E[node.x] * E[node.y])",
       "Validation: binary operation produced non-finite value: 1 Mul NaN"},
      {&g, "nodes(P) |> where E[node.x] < 150 and 1 / (E[node.x] - 100) |> sum(by = E[node.x] * big)",
       "Validation: division by zero"},
      {&g, "nodes(P) |> where 1 / (E[node.x] - 200) |> sum(by = E[node.x] * big)",
       "Validation: binary operation produced non-finite value: 100 Mul " + big},
      {&g, "nodes(P) |> fold(init = 0, step = E[node.y])",
       "Validation: fold_nodes: step expression produced non-finite value: NaN for node NodeId(133)"},
      {&g, "nodes(P) |> fold(init = 1, step = value * 0 + E[node.y])",
       "Validation: binary operation produced non-finite value: 0 Add NaN"},
      {&ragged, "nodes(P) |> where E[node.x] != 1 |> sum(by = E[node.y])", "Internal: missing attr 'y'"},
      {&ragged, "nodes(P) |> where E[node.x] != 1 |> fold(init = 0, step = value + E[node.y])",
       "Internal: missing attr 'y'"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_both(c.source, *c.graph, kVars), c.expected) << c.source;
}

// A stop asked at any poll ends both roads at the same node: the nodes
// before it, their errors first, then the interrupted error.
TEST(MetricBatches, AStopAtAnyPollEndsBothRoadsAlike) {
  const BeliefGraph compacted = batch_graph(1, false);
  const BeliefGraph pending = with_pending_change(compacted);
  for (const char* source : {"nodes(P) |> where E[node.x] > 0 |> count()",
                             "nodes(P) |> where E[node.x] >= 0 |> sum(by = E[node.x] * E[node.y])",
                             "nodes(P) |> fold(init = 0, step = value + E[node.x] * E[node.y])",
                             "nodes(P) |> where E[node.x] < 50 |> order_by(E[node.y]) |> fold(init = 0, step = "
                             "value * 0.5 + E[node.x])"}) {
    SCOPED_TRACE(source);
    std::size_t interrupted = 0;
    for (std::size_t k = 1;; ++k) {
      std::string outcome[2];
      std::size_t asked[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        StopAt check{0, k};
        engine::run_limits::Limits limits;
        limits.stop = {&StopAt::ask, &check};
        limits.poll_interval = 1;
        const engine::run_limits::ScopedLimits scope(limits);
        outcome[i] = run(source, i == 0 ? compacted : pending);
        asked[i] = check.asked;
      }
      ASSERT_EQ(outcome[0], outcome[1]) << "stop at question " << k;
      if (asked[0] < k && asked[1] < k) break;  // both runs ended before the stop
      interrupted += outcome[0] == "Interrupted: run interrupted" ? 1 : 0;
    }
    EXPECT_GT(interrupted, 200u);
  }
}

}  // namespace
}  // namespace nivorel::metrictest
