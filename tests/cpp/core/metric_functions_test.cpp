// The node aggregates and the node functions, with numbers worked out by
// hand on metric_graph() and on small graphs made for one question. Every
// case runs as the engine runs it and by the reference interpreter; every
// node function also alone at each node, resolved and in the reference
// context.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "metric_test_support.hpp"

namespace nivorel::metrictest {
namespace {

struct Case {
  std::string source;
  std::string expected;  // outcome_text
};

const engine::metrics::MetricVariables kVars = {{"t", 2.5}, {"inf", kInf}, {"huge", 1e300}};

// The value of node function `f` at node 0 (the Person with x = 10), read
// through a sum over that node alone.
const std::string kAtNode0 = "sum_nodes(Person, where = E[node.x] == 10, contrib = ";
std::string at_node0(const std::string& f) { return kAtNode0 + f + ")"; }

// Each case as a flow metric; a node function read at node 0 also runs
// alone at every node, resolved and in the reference context.
void run_cases(const std::vector<Case>& cases, const BeliefGraph& g) {
  for (const Case& c : cases) {
    EXPECT_EQ(eval_both(c.source, g, kVars), c.expected) << c.source;
    if (c.source.starts_with(kAtNode0)) {
      node_both(c.source.substr(kAtNode0.size(), c.source.size() - kAtNode0.size() - 1), g, kVars);
    }
  }
}

// A graph of nodes with one label and the given attribute means (precision 1).
BeliefGraph labelled_graph(const std::string& label, const std::vector<engine::graph::AttrMap>& nodes) {
  BeliefGraph g;
  for (const auto& attrs : nodes) g.add_node(label, attrs);
  g.ensure_owned();
  return g;
}

engine::graph::AttrMap attrs(std::initializer_list<std::pair<const char*, double>> values) {
  engine::graph::AttrMap m;
  for (const auto& [name, mean] : values) m.insert_or_assign(name, engine::graph::GaussianPosterior{mean, 1.0});
  return m;
}

TEST(CountNodes, LabelWhereAndArgumentRules) {
  run_cases(
      {
          {"count_nodes(Person)", "3.0"},
          {"count_nodes(label = Person)", "3.0"},
          {"count_nodes(Company, label = Person)", "3.0"},  // the named label wins
          {"count_nodes(Person, Company)", "3.0"},          // where is named only
          {"count_nodes(Nobody)", "0.0"},
          {"count_nodes(person)", "0.0"},  // labels match byte for byte
          {"count_nodes(1)", "Validation: expected identifier-like argument"},
          {"count_nodes(label = 1, Person)", "Validation: expected identifier-like argument"},
          {"count_nodes()", "Validation: missing 'label' argument"},
          {"count_nodes(where = 1)", "Validation: missing 'label' argument"},
          {"nodes(Person) |> where E[node.x] > t |> count()", "2.0"},
          // NaN takes part; exactly 0.0 of either sign does not.
          {"count_nodes(Person, where = E[node.o])", "3.0"},
          {"count_nodes(Person, where = E[node.o] == 1)", "1.0"},
          {"count_nodes(Person, where = -(E[node.x] - 2))", "2.0"},
          // The label is read before anything else is looked at.
          {"count_nodes(1, where = 1 / 0)", "Validation: expected identifier-like argument"},
          {"count_nodes(Person, where = E[node.nope])", "Internal: missing attr 'nope'"},
      },
      metric_graph());
}

TEST(SumNodes, ContributionsAndArgumentRules) {
  run_cases(
      {
          {"nodes(Person) |> sum(by = E[node.x])", "15.0"},
          {"sum_nodes(Person, x, E[node.x])", "15.0"},  // the second positional is never read
          {"sum_nodes(Person, where = E[node.x] < 5, contrib = E[node.x])", "5.0"},
          {"sum_nodes(Nobody, contrib = 1)", "0.0"},
          {"sum_nodes(Person)", "Validation: sum_nodes: missing 'contrib' argument"},
          {"sum_nodes(Person, E[node.x])", "Validation: sum_nodes: missing 'contrib' argument"},
          {"sum_nodes(1)", "Validation: expected identifier-like argument"},
          {"nodes(Person) |> avg(by = E[node.x])", "5.0"},
          {"nodes(Nobody) |> avg(by = E[node.x])", "Validation: division by zero in metric expression"},
          // Node-level operators refuse with the evaluator's own messages.
          {"sum_nodes(Person, contrib = 1 / (E[node.x] - 2))", "Validation: division by zero"},
          {"sum_nodes(Person, contrib = E[node.o] + 1)",
           "Validation: binary operation produced non-finite value: NaN Add 1"},
          // A refusal at the last node, after values at the first ones; the
          // left operand's refusal before the right one's missing attribute.
          {"sum_nodes(Person, contrib = E[node.x] / (E[node.x] - 3))", "Validation: division by zero"},
          {"sum_nodes(Person, where = E[node.x] == 3, contrib = (E[node.o] + 1) * E[node.nope])",
           "Validation: binary operation produced non-finite value: NaN Add 1"},
          {"sum_nodes(Person, contrib = E[node.o] * 0 + E[node.nope])", "Internal: missing attr 'nope'"},
          {"sum_nodes(Person, contrib = stddev(node.x) * variance(node.x) - -t)", "16.625"},
          // - and not pass NaN unchecked.
          {"sum_nodes(Person, where = E[node.x] == 3, contrib = -E[node.o])", "NaN"},
          {"count_nodes(Person, where = not E[node.o] - 1)", "3.0"},
          // Contributions are not checked for finiteness, and neither is the
          // sum: with the compensation term, infinities end in NaN.
          {"sum_nodes(Person, where = E[node.x] == 10, contrib = inf)", "inf"},
          {"sum_nodes(Person, contrib = inf)", "NaN"},
      },
      metric_graph());
}

TEST(SumNodes, WhereThenContributionNodeByNode) {
  // The contribution of node 0 fails before the where of node 2 does: each
  // node's where and contribution run before the next node's.
  EXPECT_EQ(eval_both("sum_nodes(Person, where = 1 / (E[node.x] - 2), contrib = E[node.nope])", metric_graph()),
            "Internal: missing attr 'nope'");
  EXPECT_EQ(eval_both("sum_nodes(Person, where = 1 / (E[node.x] - 2), contrib = E[node.x])", metric_graph()),
            "Validation: division by zero");
}

TEST(SumNodes, ManyNodesGiveTheFirstFailingNodeInIdOrder) {
  // 300 nodes, summed several at a time where they can be: node i has
  // x = i and y = 1 + i / 7, but node 150 has no x and node 250 has y = NaN.
  std::vector<engine::graph::AttrMap> nodes;
  for (int i = 0; i < 300; ++i) {
    const double y = i == 250 ? std::nan("") : 1.0 + i / 7.0;
    nodes.push_back(i == 150 ? attrs({{"y", y}}) : attrs({{"x", static_cast<double>(i)}, {"y", y}}));
  }
  const BeliefGraph g = labelled_graph("P", nodes);
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"sum_nodes(P, contrib = E[node.y])", "NaN"},
      {"sum_nodes(P, contrib = E[node.y] * 3)", "Validation: binary operation produced non-finite value: NaN Mul 3"},
      {"sum_nodes(P, contrib = E[node.x] * E[node.y])", "Internal: missing attr 'x'"},
      // The first node to fail decides, wherever it stands.
      {"sum_nodes(P, contrib = E[node.y] / (E[node.x] - 100))", "Validation: division by zero"},
      {"sum_nodes(P, contrib = E[node.y] / (E[node.x] - 200))", "Internal: missing attr 'x'"},
      {"sum_nodes(P, contrib = E[node.y] / (E[node.x] - 299))", "Internal: missing attr 'x'"},
      // Nodes are read one by one where a function other than E is called.
      {"sum_nodes(P, contrib = E[node.y] + degree(node) + variance(node.y))",
       "Validation: binary operation produced non-finite value: NaN Add 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_both(c.source, g), c.expected) << c.source;
  // Without the two odd nodes: every value, summed in id order.
  nodes.erase(nodes.begin() + 250);
  nodes.erase(nodes.begin() + 150);
  const BeliefGraph clean = labelled_graph("P", nodes);
  for (const char* source : {"sum_nodes(P, contrib = E[node.x] * E[node.y] - 0.001 * E[node.x])",
                             "sum_nodes(P, contrib = E[node.y] / (E[node.x] - 1000.5))",
                             "sum_nodes(P, contrib = 2)"}) {
    eval_both(source, clean);
  }
  EXPECT_EQ(eval_both("sum_nodes(P, contrib = E[node.x] + 1)", clean), "44748.0");
}

TEST(Aggregates, NodesFromTheBaseValuesThroughPendingChanges) {
  BeliefGraph g = metric_graph();
  ASSERT_TRUE(g.set_expectation(NodeId(0), "x", 20.0).has_value());
  g.add_node("Person", engine::graph::AttrMap{{"x", engine::graph::GaussianPosterior{100.0, 1.0}}});
  ASSERT_FALSE(g.deltas().empty());
  // The pending node is not listed; node 0's pending mean is read.
  EXPECT_EQ(eval_both("count_nodes(Person)", g), "3.0");
  EXPECT_EQ(eval_both("sum_nodes(Person, contrib = E[node.x])", g), "25.0");
}

TEST(SumNodes, CompensatedSummation) {
  // 1 followed by ten values of 1e-16: a plain running sum stays at 1.0; the
  // compensated one keeps the small parts.
  std::vector<engine::graph::AttrMap> nodes = {attrs({{"x", 1.0}})};
  for (int i = 0; i < 10; ++i) nodes.push_back(attrs({{"x", 1e-16}}));
  const BeliefGraph g = labelled_graph("P", nodes);
  EXPECT_EQ(eval_both("sum_nodes(P, contrib = E[node.x])", g), util::fmt_debug(1.0 + 1e-15));
  double plain = 0.0;
  for (int i = 0; i < 10; ++i) plain += (i == 0 ? 1.0 : 1e-16);
  EXPECT_EQ(plain, 1.0);
}

TEST(FoldNodes, OrderInitAndStep) {
  // order_by keys 2, NaN, 1, 2, NaN on nodes 0..4: ascending, NaN last, ties
  // and NaNs by id, so the visit order is 2, 0, 3, 1, 4.
  const BeliefGraph g = labelled_graph("Q", {attrs({{"i", 0}, {"k", 2.0}}), attrs({{"i", 1}, {"k", kNaN}}),
                                             attrs({{"i", 2}, {"k", 1.0}}), attrs({{"i", 3}, {"k", 2.0}}),
                                             attrs({{"i", 4}, {"k", kNaN}})});
  const std::string digits = "step = value * 10 + E[node.i]";
  run_cases(
      {
          {"fold_nodes(Q, order_by = E[node.k], init = 0, " + digits + ")", "20314.0"},
          {"fold_nodes(Q, init = 0, " + digits + ")", "1234.0"},
          {"nodes(Q) |> order_by(-E[node.i]) |> fold(init = 0, step = value * 10 + E[node.i])", "43210.0"},
          {"fold_nodes(Q, where = E[node.i] > 2, init = 7, " + digits + ")", "734.0"},
          {"fold_nodes(Nobody, init = t, step = value + 1)", "2.5"},
          // Positional init and step are the fourth and fifth arguments.
          {"fold_nodes(Q, a, b, 1, value + 1)", "6.0"},
          // init runs at the flow level: aggregates and metric variables.
          {"fold_nodes(Q, init = count_nodes(Q) + t, step = value + 1)", "12.5"},
          {"fold_nodes(Q, init = E[node.i], step = value)", "Validation: unknown metric function 'E'"},
          {"fold_nodes(Q, init = inf, step = value)",
           "Validation: fold_nodes: init expression produced non-finite value: inf"},
          {"fold_nodes(Q, step = value)", "Validation: fold_nodes: missing 'init' argument"},
          {"fold_nodes(Q, init = 0)", "Validation: fold_nodes: missing 'step' argument"},
          {"fold_nodes(Q)", "Validation: fold_nodes: missing 'init' argument"},
          {"fold_nodes(init = 0, step = value)", "Validation: missing 'label' argument"},
          // Missing arguments come before any evaluation; where and order_by
          // errors come before init's.
          {"fold_nodes(Q, where = 1 / 0, init = 0)", "Validation: fold_nodes: missing 'step' argument"},
          {"fold_nodes(Q, order_by = E[node.nope], init = 1 / 0, step = value)", "Internal: missing attr 'nope'"},
          {"fold_nodes(Q, where = missing, init = 1 / 0, step = value)", "Internal: unbound variable 'missing'"},
          // A step refused by a node-level operator uses the evaluator's message.
          {"fold_nodes(Q, init = 1, step = value / 0)", "Validation: division by zero"},
          {"fold_nodes(Q, init = 0, step = value + 1 / (E[node.i] - 3))", "Validation: division by zero"},
          {"fold_nodes(Q, init = 0, step = value + E[node.i] / (E[node.i] - 5))", "-6.416666666666666"},
          {"fold_nodes(Q, init = huge, step = value * value)",
           "Validation: binary operation produced non-finite value: 1" + std::string(300, '0') + " Mul 1" +
               std::string(300, '0')},
      },
      g);
}

TEST(FoldNodes, NonFiniteStepNamesTheNode) {
  std::vector<engine::graph::AttrMap> nodes(7, attrs({{"w", 1.0}}));
  nodes.push_back(attrs({{"w", kInf}}));  // node 7
  const BeliefGraph g = labelled_graph("R", nodes);
  EXPECT_EQ(eval_both("fold_nodes(R, init = 0, step = E[node.w])", g),
            "Validation: fold_nodes: step expression produced non-finite value: inf for node NodeId(7)");
  EXPECT_EQ(eval_both("fold_nodes(R, init = 0, step = value + E[node.w])", g),
            "Validation: binary operation produced non-finite value: 7 Add inf");
}

TEST(AvgDegree, EdgesPerNodeAndArgumentRules) {
  run_cases(
      {
          {"avg_degree(Person, knows)", "1.0"},
          {"avg_degree(Person, knows, min_prob = 0.5)", "0.6666666666666666"},
          {"avg_degree(Person, edge_type = likes)", "0.6666666666666666"},  // competing edges count too
          {"avg_degree(Person, likes, min_prob = 0.5)", "0.3333333333333333"},
          {"avg_degree(Person, knows, min_prob = 0.76)", "0.0"},
          {"avg_degree(Company, knows)", "0.0"},
          {"avg_degree(Nobody, knows)", "0.0"},
          {"avg_degree(Person)", "Validation: avg_degree: missing 'edge_type' argument"},
          {"avg_degree(Person, 1)", "Validation: expected identifier-like argument"},
          {"avg_degree(Person, knows, min_prob = E[node.x])", "Validation: expected numeric literal for argument"},
          {"avg_degree(Person, knows, min_prob = t)", "Validation: expected numeric literal for argument"},
          {"avg_degree(1, edge_type = 2)", "Validation: expected identifier-like argument"},
      },
      metric_graph());
}

TEST(NodeFunctions, MomentsQuantilesDegreeEntropy) {
  run_cases(
      {
          {at_node0("E[node.x]"), "10.0"},
          {at_node0("variance(node.x)"), "4.0"},
          {at_node0("stddev(node.x)"), "2.0"},
          {at_node0("effective_n(node.x)"), "0.25"},
          {at_node0("effective_n(k = 1, node.x)"), "0.25"},  // named arguments are not examined
          {at_node0("quantile(node.x, 0.5)"), "10.0"},
          {at_node0("quantile(node.x, 0.5, 3, p = 1)"), "10.0"},
          {at_node0("degree(node)"), "4.0"},
          {at_node0("degree(node, min_prob = 0.5)"), "2.0"},
          {at_node0("degree(node, min_prob = 0.2, min_prob = 0.9)"), "0.0"},
          {at_node0("degree(node, min_prob = t / 10)"), "4.0"},  // at least 0.25
          {at_node0("entropy(node, knows)"), "0.0"},
          {"sum_nodes(Person, contrib = degree(node))", "5.0"},
      },
      metric_graph());

  const BeliefGraph g = metric_graph();
  const double z975 = 1.959963984540054;
  const double lo = std::stod(eval_both(at_node0("ci_lo(node.x, 0.95)"), g));
  const double hi = std::stod(eval_both(at_node0("ci_hi(node.x, 0.95)"), g));
  EXPECT_NEAR(lo, 10.0 - 2.0 * z975, 1e-8);
  EXPECT_NEAR(hi, 10.0 + 2.0 * z975, 1e-8);
  EXPECT_NEAR(std::stod(eval_both(at_node0("quantile(node.x, 0.975)"), g)), 10.0 + 2.0 * z975, 1e-8);
  EXPECT_NEAR(std::stod(eval_both(at_node0("entropy(node, likes)"), g)), 0.5623351446188083, 1e-15);
}

TEST(NodeFunctions, ArgumentChecksInOrder) {
  std::vector<Case> cases;
  for (const auto& [fn, shown] : {std::pair{"E", "E[]"}, {"variance", "variance()"}, {"stddev", "stddev()"}}) {
    const std::string f = fn;
    const std::string v = std::string("Validation: ") + shown;
    cases.push_back({at_node0(f + "(k = node.x)"), v + " does not accept named arguments"});
    cases.push_back({at_node0(f + "(k = node.x, node.x)"), v + " does not accept named arguments"});
    cases.push_back({at_node0(f + "(node.x, 1)"), v + " expects one positional argument"});
    cases.push_back({at_node0(f + "(node.x, k = 1)"), f == "E" ? "10.0" : f == "variance" ? "4.0" : "2.0"});
    cases.push_back({at_node0(f + "(1)"), v + " requires a field expression"});
    cases.push_back({at_node0(f + "(n.x)"), v + " requires node.attr with 'node' variable"});
    cases.push_back({at_node0(f + "(node.nope)"), "Internal: missing attr 'nope'"});
  }
  const std::vector<Case> more = {
      {at_node0("effective_n()"), "Validation: effective_n(): expects one positional argument"},
      {at_node0("effective_n(1)"), "Validation: effective_n(): requires a field expression"},
      {at_node0("effective_n(n.x)"), "Validation: effective_n(): requires node.attr with 'node' variable"},
      {at_node0("quantile(node.x)"), "Validation: quantile(): requires node.attr and p"},
      {at_node0("quantile(node.x, t)"), "Validation: quantile(): second argument must be numeric p"},
      {at_node0("quantile(node.x, 1)"), "Validation: quantile(): p must be in (0,1)"},
      {at_node0("quantile(node.x, 0)"), "Validation: quantile(): p must be in (0,1)"},
      {at_node0("quantile(1, 2)"), "Validation: quantile(): p must be in (0,1)"},
      {at_node0("quantile(1, 0.5)"), "Validation: quantile(): first argument must be a field expression"},
      {at_node0("quantile(n.x, 0.5)"), "Validation: quantile(): first argument must be node.attr"},
      {at_node0("ci_lo(node.x)"), "Validation: ci_lo/ci_hi(): requires node.attr and p"},
      {at_node0("ci_hi(node.x, 0.5, 1)"), "Validation: ci_lo/ci_hi(): requires node.attr and p"},
      {at_node0("ci_lo(node.x, t)"), "Validation: ci_lo/ci_hi(): p must be numeric"},
      {at_node0("ci_hi(node.x, 1)"), "Validation: ci_lo/ci_hi(): p must be in (0,1)"},
      {at_node0("ci_lo(1, 0.5)"), "Validation: ci_lo/ci_hi(): first arg must be field expr"},
      {at_node0("ci_hi(n.x, 0.5)"), "Validation: ci_lo/ci_hi(): first arg must be node.attr"},
      {at_node0("degree()"), "Validation: degree(): missing node argument"},
      {at_node0("degree(min_prob = 0.5)"), "Validation: degree(): missing node argument"},
      {at_node0("degree(x)"), "Validation: degree(): first argument must be 'node'"},
      // min_prob is evaluated before the node argument is checked.
      {at_node0("degree(x, min_prob = 1 / 0)"), "Validation: division by zero"},
      {at_node0("degree(node, min_prob = 1 / 0)"), "Validation: division by zero"},
      {at_node0("entropy(node)"), "Validation: entropy(): requires node and edge_type arguments"},
      {at_node0("entropy(x, likes)"), "Validation: entropy(): first argument must be 'node' in metric expressions"},
      {at_node0("entropy(node, 1)"), "Validation: entropy(): edge_type must be an identifier"},
      {at_node0("foo(node)"), "Validation: unsupported function 'foo' in node metric expression"},
      {at_node0("prob(edge)"), "Validation: unsupported function 'prob' in node metric expression"},
      {at_node0("count_nodes(Person)"), "Validation: unsupported function 'count_nodes' in node metric expression"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  run_cases(cases, metric_graph());
}

TEST(NodeExpr, VariablesAndFieldAccess) {
  run_cases(
      {
          {"count_nodes(Person, where = node)",
           "Validation: bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)"},
          {"count_nodes(Person, where = value)", "Validation: 'value' is only valid inside fold_nodes step"},
          {"count_nodes(Person, where = value + 1)", "Internal: unbound variable 'value'"},
          {"count_nodes(Person, where = node + 1)", "Internal: unbound variable 'node'"},
          {"count_nodes(Person, where = unknown > 1)", "Internal: unbound variable 'unknown'"},
          {"count_nodes(Person, where = t > 1)", "3.0"},
          {"count_nodes(Person, where = node.x)",
           "Validation: bare field access not supported in metric; use E[node.attr]"},
          // Inside a fold step `value` is the accumulator, never a metric variable.
          {"fold_nodes(Person, init = 1, step = value)", "1.0"},
          {"fold_nodes(Person, init = 1, step = node)",
           "Validation: bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)"},
      },
      metric_graph());
  // Names, field access, exists and error order in the per-node form.
  for (const char* src : {"node", "value", "value + 1", "node + 1", "t > 1", "node.x", "value * degree(node)",
                          "degree(node, min_prob = value / 4)", "1 / 0 + E[node.nope]", "E[node.nope] + 1 / 0",
                          "E[node.y] + foo(node)", "-E[node.y] * entropy(node, likes)"}) {
    node_both(src, metric_graph(), kVars);
  }
  const engine::metrics::MetricVariables with_value = {{"value", 9.0}};
  EXPECT_EQ(eval_both("count_nodes(Person, where = value + 1)", metric_graph(), with_value),
            "Internal: unbound variable 'value'");
  EXPECT_EQ(eval_both("fold_nodes(Person, init = value, step = value + 1)", metric_graph(), with_value), "12.0");
}

}  // namespace
}  // namespace nivorel::metrictest
