// Bayesian updates of attributes, independent edges, competing groups,
// weights, correlations and names.
#include <cmath>
#include <functional>
#include <limits>

#include "graph_fixture.hpp"

namespace nivorel::engine::graph::testing {
namespace {

// Non-finite inputs, used to pin down which updates reject them and which pass them through the
// formula.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One attribute update by one of the graph's four updates, applied to a
// node whose attribute starts at `prior`.
struct AttrCall {
  // One kind per graph attribute update, so each case can be replayed through both the logged and
  // the in-place path.
  enum Method { Observe, Soft, SetMean, Nudge };
  Method method;
  double x;
  double a = 0.0;  // Observe: tau; Soft: precision
  double b = 0.0;  // Soft: count
  // Read only by Nudge; the other kinds leave it default-constructed.
  VarianceChange change{};
};
// Aggregate initialisation fills fields in declaration order, so a missing argument leaves `a` or
// `b` at 0.0.
AttrCall observe(double x, double tau) { return {AttrCall::Observe, x, tau}; }
AttrCall soft(double x, double q, double c) { return {AttrCall::Soft, x, q, c}; }
AttrCall set_mean(double x) { return {AttrCall::SetMean, x}; }
// The two zeros only skip `a` and `b` so that `change` can be set positionally.
AttrCall nudge(double x, VarianceChange change) { return {AttrCall::Nudge, x, 0.0, 0.0, change}; }

// The two ways an update reaches a graph: logged through the named update,
// or written into the base as the update rule it stands for.
errors::ExecResult<void> logged(BeliefGraph& g, NodeId n, std::string_view attr, const AttrCall& c) {
  // Nudge breaks out of the switch and is handled by the return below, as is any value outside the
  // four named kinds.
  switch (c.method) {
    case AttrCall::Observe: return g.observe_attr(n, attr, c.x, c.a);
    case AttrCall::Soft: return g.soft_update(n, attr, c.x, c.a, c.b);
    case AttrCall::SetMean: return g.set_expectation(n, attr, c.x);
    case AttrCall::Nudge: break;
  }
  return g.non_bayesian_nudge(n, attr, c.x, c.change);
}
errors::ExecResult<void> in_place(BeliefGraph& g, NodeId n, std::string_view attr,
                                  const AttrCall& c) {
  // Starts as the nudge so that every path through the switch leaves a valid update, and the Nudge
  // case needs no assignment of its own.
  AttrUpdate update = AttrUpdate::nudge(c.x, c.change);
  switch (c.method) {
    case AttrCall::Observe: update = AttrUpdate::observe(c.x, c.a); break;
    case AttrCall::Soft: update = AttrUpdate::soft(c.x, c.a, c.b); break;
    case AttrCall::SetMean: update = AttrUpdate::set_mean(c.x); break;
    case AttrCall::Nudge: break;
  }
  // The name is turned into a reference before the call; the missing-attribute test expects the
  // same error message from this path as from the logged one.
  return g.update_attr_in_place(n, g.attr_ref(attr), update);
}
using Way = errors::ExecResult<void> (*)(BeliefGraph&, NodeId, std::string_view, const AttrCall&);
// Each attribute test runs once per way, and the label is streamed into failures so that they show
// which path broke.
const std::pair<const char*, Way> kWays[] = {{"logged", logged}, {"in place", in_place}};

// One row of the table below: a description, the starting posterior, the update to apply and the
// exact posterior expected afterwards.
struct AttrCase {
  const char* what;
  GaussianPosterior prior;
  AttrCall update;
  GaussianPosterior want;
};

// Expected values are written as numbers. An observation gives precision
// P = max(p, 1e-6) + t and mean m + (x - m) * (t / P); the values below were
// worked out once outside this code base, in Python's IEEE doubles, step by
// step in that order (where that differs from the exact value, the exact
// value is given too: the update is not correctly rounded).
TEST(AttrUpdates, HandComputedPosteriors) {
  // Traces of the rule above: prior (1, 4) observing 3 with tau 4 gives P = 4 + 4 = 8 and mean 1 +
  // 2 * (4 / 8) = 2. A soft update acts as an observation with tau = precision * max(count, 1):
  // (0, 2) with x 6, precision 1, count 4 gives tau 4, P = 6, mean 6 * 4 / 6 = 4. A zero tau or
  // zero soft precision becomes 1e-12, so (0, 1) with count 3 gets tau 3e-12. A NaN precision is
  // floored like any precision under 1e-6.
  const std::vector<AttrCase> cases = {
      {"observe from precision 0", gp(0.0, 0.0), observe(10.0, 1.0),
       gp(9.999990000010001, 1.000001)},  // exactly 9.99999000001...
      {"observe with precision", gp(1.0, 4.0), observe(3.0, 4.0), gp(2.0, 8.0)},
      {"observe with tau 0 uses 1e-12", gp(5.0, 2.0), observe(1005.0, 0.0),
       gp(5.0000000005, 2.000000000001)},
      {"observe with NaN tau uses 1e-12", gp(5.0, 2.0), observe(1005.0, kNaN),
       gp(5.0000000005, 2.000000000001)},
      {"observe on NaN precision floors it", gp(0.0, kNaN), observe(2.0, 1.0),
       gp(1.9999980000020001, 1.000001)},  // exactly 1.999998000002...
      {"soft update raises the count to 1", gp(0.0, 2.0), soft(4.0, 2.0, 0.5), gp(2.0, 4.0)},
      {"soft update multiplies count and precision", gp(0.0, 2.0), soft(6.0, 1.0, 4.0),
       gp(4.0, 6.0)},
      {"soft update with zero precision", gp(0.0, 1.0), soft(1.0, 0.0, 3.0),
       gp(2.999999999991e-12, 1.000000000003)},
      {"set expectation keeps precision 0", gp(1.0, 0.0), set_mean(-3.5), gp(-3.5, 0.0)},
      {"nudge preserve keeps 1e-7", gp(1.0, 1e-7), nudge(2.0, VarianceChange::preserve()),
       gp(2.0, 1e-7)},
      {"nudge increase halves", gp(1.0, 8.0), nudge(2.0, VarianceChange::increase()),
       gp(2.0, 4.0)},
      {"nudge decrease doubles", gp(1.0, 8.0), nudge(2.0, VarianceChange::decrease()),
       gp(2.0, 16.0)},
      {"nudge decrease with factor 0.5 halves", gp(1.0, 8.0),
       nudge(2.0, VarianceChange::decrease(0.5)), gp(2.0, 4.0)},
      {"nudge increase floors at 1e-6", gp(1.0, 1e-7), nudge(0.0, VarianceChange::increase()),
       gp(0.0, 1e-6)},
      {"nudge increase of NaN precision floors", gp(1.0, kNaN),
       nudge(0.0, VarianceChange::increase(3.0)), gp(0.0, 1e-6)},
      {"nudge increase with factor 3 multiplies precision by 3", gp(1.0, 2.0),
       nudge(2.0, VarianceChange::increase(3.0)), gp(2.0, 6.0)},
  };
  // Each case builds a fresh graph with one node, so that node is expected to get id 0.
  const NodeId n(0);
  // A nudge sets the mean to x outright; preserve keeps the precision, increase(f) or decrease(f)
  // scale it (increase() halves it, decrease() doubles it, factors 0.5 and 3 multiply by those
  // numbers), and a result under 1e-6 or a NaN becomes 1e-6. Both ways must give bit-identical
  // results.
  for (const auto& [way, update] : kWays) {
    for (const auto& c : cases) {
      BeliefGraph g;
      g.add_node("N", AttrMap{{"v", c.prior}});
      ASSERT_TRUE(update(g, n, "v", c.update)) << c.what << ", " << way;
      // Reads the base value with the logged deltas applied, so a logged update is seen without
      // folding.
      auto got = g.get_node_attr_with_deltas(n, "v");
      // Compared with exact equality, not within a tolerance, because the expected doubles were
      // computed with the same order of operations.
      EXPECT_EQ(got->mean, c.want.mean) << c.what << ", " << way;
      EXPECT_EQ(got->precision, c.want.precision) << c.what << ", " << way;
    }
  }
}

// Node 9 does not exist in small_graph, yet the error names the attribute rather than the node; an
// empty name is reported as ''.
TEST(AttrUpdates, MissingNodeOrAttribute) {
  const struct {
    NodeId node;
    const char* attr;
    AttrCall update;
    const char* error;
  } cases[] = {
      {NodeId(0), "z", observe(1.0, 1.0), "missing attr 'z'"},
      {NodeId(9), "x", soft(1.0, 1.0, 1.0), "missing attr 'x'"},
      {NodeId(9), "x", set_mean(1.0), "missing attr 'x'"},
      {NodeId(0), "", nudge(1.0, {}), "missing attr ''"},
  };
  for (const auto& [way, update] : kWays) {
    // One graph per way takes all four failing calls, so a failure that wrote anything would show
    // up in the checks after the loop.
    BeliefGraph g = small_graph();
    for (const auto& c : cases) {
      EXPECT_EXEC_ERROR(update(g, c.node, c.attr, c.update), ExecErrorKind::Internal, c.error);
    }
    // A fresh small_graph is the reference, so this also catches a failed in-place call that
    // changed the base without logging.
    EXPECT_TRUE(g.deltas().empty()) << way;
    EXPECT_EQ(*g.expectation(NodeId(0), "x"), *small_graph().expectation(NodeId(0), "x")) << way;
  }
}

// Written in place or logged, the change reaches only the graph it was made
// on: a graph sharing the base keeps its beliefs, and later logged changes
// and folding see the in-place value.
TEST(AttrUpdates, InPlaceChangesLeaveSharersAlone) {
  BeliefGraph g = small_graph();
  const double before = *g.expectation(NodeId(0), "x");
  // The copy is taken before any change, so it starts with the same beliefs as g.
  BeliefGraph other = g;
  ASSERT_TRUE(g.update_attr_in_place(NodeId(0), g.attr_ref("x"), AttrUpdate::set_mean(7.0)));
  EXPECT_EQ(*other.expectation(NodeId(0), "x"), before);
  EXPECT_EQ(*g.expectation(NodeId(0), "x"), 7.0);
  ASSERT_TRUE(g.observe_attr(NodeId(0), "x", 9.0, 1e12));
  // Default VarianceChange; the expected mean of exactly 1.0 shows that the pending observation
  // towards 9 was not replayed on top of the in-place value.
  ASSERT_TRUE(g.update_attr_in_place(NodeId(0), g.attr_ref("x"), AttrUpdate::nudge(1.0, {})));
  EXPECT_EQ(*g.expectation(NodeId(0), "x"), 1.0);  // the log was folded first
  // After ensure_owned the value must be unchanged, and the earlier copy must still see its own
  // value.
  g.ensure_owned();
  EXPECT_EQ(*g.expectation(NodeId(0), "x"), 1.0);
  EXPECT_EQ(*other.expectation(NodeId(0), "x"), before);
}

// No validation here: an infinite observation leads to an infinite mean, and a NaN expectation is
// stored as NaN.
TEST(AttrUpdates, NonFiniteValuesAreStoredAsTheFormulaGives) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.observe_attr(NodeId(0), "x", kInf, 1.0));
  EXPECT_TRUE(std::isinf(*g.expectation(NodeId(0), "x")));
  ASSERT_TRUE(g.set_expectation(NodeId(0), "y", kNaN));
  EXPECT_TRUE(std::isnan(*g.expectation(NodeId(0), "y")));
}

// Like AttrCase, but for edges: any update expressed as a callable, with the expected Beta alpha
// and beta.
struct BetaCase {
  const char* what;
  std::function<errors::ExecResult<void>(BeliefGraph&)> update;
  double alpha, beta;
};

// Present adds 1 to alpha and absent adds 1 to beta; force_absent and a delete without a
// confidence add 1e6 to beta, "low" adds 1000 and "high" adds 1e9 in any letter case; suppress
// adds its weight to beta, or 10 when no weight is given.
TEST(EdgeUpdates, HandComputedBetaParameters) {
  const EdgeId e(0);  // Beta(1, 1)
  const std::vector<BetaCase> cases = {
      {"present", [&](BeliefGraph& g) { return g.observe_edge(e, true); }, 2.0, 1.0},
      {"absent twice",
       [&](BeliefGraph& g) {
         (void)g.observe_edge(e, false);
         // The first result is discarded on purpose; only the second call's result is checked, and
         // both must have counted.
         return g.observe_edge(e, false);
       },
       1.0, 3.0},
      {"force absent", [&](BeliefGraph& g) { return g.force_absent(e); }, 1.0, 1.0 + 1e6},
      {"delete", [&](BeliefGraph& g) { return g.delete_edge(e, std::nullopt); }, 1.0, 1.0 + 1e6},
      {"delete low", [&](BeliefGraph& g) { return g.delete_edge(e, "Low"); }, 1.0, 1001.0},
      {"delete HIGH", [&](BeliefGraph& g) { return g.delete_edge(e, "HIGH"); }, 1.0, 1.0 + 1e9},
      {"delete hIgH", [&](BeliefGraph& g) { return g.delete_edge(e, "hIgH"); }, 1.0, 1.0 + 1e9},
      {"suppress", [&](BeliefGraph& g) { return g.suppress_edge(e, std::nullopt); }, 1.0, 11.0},
      {"suppress 2.5", [&](BeliefGraph& g) { return g.suppress_edge(e, 2.5); }, 1.0, 3.5},
  };
  // A fresh graph for each case, so the Beta(1, 1) start of edge 0 holds every time.
  for (const auto& c : cases) {
    BeliefGraph g = small_graph();
    ASSERT_TRUE(c.update(g)) << c.what;
    auto post = g.get_edge_posterior_with_deltas(e);
    // Compares the whole posterior, so the edge must also remain independent after the update.
    EXPECT_EQ(post, EdgePosterior::independent(c.alpha, c.beta)) << c.what;
  }
}

// A call expected to fail, with the exact error kind and message.
struct ErrorCase {
  const char* what;
  std::function<errors::ExecResult<void>(BeliefGraph&)> update;
  ExecErrorKind kind;
  std::string message;
};

// Each case runs on its own small_graph, with an untouched copy kept for comparison.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    BeliefGraph g = small_graph();
    BeliefGraph before = g;
    auto r = c.update(g);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    // A failed update changes no belief.
    EXPECT_EQ(g.deltas().size(), before.deltas().size()) << c.what;
    EXPECT_EQ(concentrations(g, CompetingGroupId(0)), concentrations(before, CompetingGroupId(0)));
  }
}

// In small_graph edge 0 is independent, edge 1 is competing and edge 42 does not exist. A missing
// edge is reported before a bad confidence or weight, but a bad confidence or weight is reported
// before the wrong edge kind; confidences are shown lower-cased, and -0 is shown with its sign.
TEST(EdgeUpdates, ErrorsAndTheirOrder) {
  const EdgeId missing(42), independent(0), competing(1);
  // Short aliases keep the long case table readable.
  const auto V = ExecErrorKind::Validation;
  const auto I = ExecErrorKind::Internal;
  expect_errors({
      {"observe missing", [&](BeliefGraph& g) { return g.observe_edge(missing, true); }, I, "missing edge"},
      {"observe competing", [&](BeliefGraph& g) { return g.observe_edge(competing, false); }, V,
       "observe() only valid for independent edges; use observe_chosen for competing edges"},
      {"force absent competing", [&](BeliefGraph& g) { return g.force_absent(competing); }, V,
       "force_absent() only valid for independent edges"},
      {"delete bad confidence wins over competing",
       [&](BeliefGraph& g) { return g.delete_edge(competing, "maybe"); }, V,
       "delete confidence must be 'low' or 'high', got 'maybe'"},
      {"delete confidence shown lower-cased",
       [&](BeliefGraph& g) { return g.delete_edge(independent, "Medium"); }, V,
       "delete confidence must be 'low' or 'high', got 'medium'"},
      {"delete empty confidence", [&](BeliefGraph& g) { return g.delete_edge(independent, ""); }, V,
       "delete confidence must be 'low' or 'high', got ''"},
      {"delete missing before confidence",
       [&](BeliefGraph& g) { return g.delete_edge(missing, "maybe"); }, I, "missing edge"},
      {"delete competing", [&](BeliefGraph& g) { return g.delete_edge(competing, std::nullopt); }, V,
       "delete: only supported for independent edges"},
      {"suppress 0", [&](BeliefGraph& g) { return g.suppress_edge(independent, 0.0); }, V,
       "suppress weight must be finite and > 0, got 0"},
      {"suppress -0", [&](BeliefGraph& g) { return g.suppress_edge(independent, -0.0); }, V,
       "suppress weight must be finite and > 0, got -0"},
      {"suppress -1", [&](BeliefGraph& g) { return g.suppress_edge(independent, -1.0); }, V,
       "suppress weight must be finite and > 0, got -1"},
      {"suppress NaN", [&](BeliefGraph& g) { return g.suppress_edge(competing, kNaN); }, V,
       "suppress weight must be finite and > 0, got NaN"},
      {"suppress inf", [&](BeliefGraph& g) { return g.suppress_edge(independent, kInf); }, V,
       "suppress weight must be finite and > 0, got inf"},
      {"suppress missing before weight", [&](BeliefGraph& g) { return g.suppress_edge(missing, -1.0); },
       I, "missing edge"},
      {"suppress competing", [&](BeliefGraph& g) { return g.suppress_edge(competing, 1e-7); }, V,
       "suppress: only supported for independent edges"},
      {"chosen missing", [&](BeliefGraph& g) { return g.observe_edge_chosen(missing); }, I, "missing edge"},
      {"chosen independent", [&](BeliefGraph& g) { return g.observe_edge_chosen(independent); }, V,
       "observe_edge_chosen() only valid for competing edges"},
      {"unchosen independent", [&](BeliefGraph& g) { return g.observe_edge_unchosen(independent); }, V,
       "observe_edge_unchosen() only valid for competing edges"},
      {"forced independent", [&](BeliefGraph& g) { return g.observe_edge_forced_choice(independent); },
       V, "observe_edge_forced_choice() only valid for competing edges"},
  });
}

// chosen adds 1 to that category; unchosen, in a two-category group, adds 1 to the other category;
// forced sets the chosen category to 1e6 and every other one to 1.
TEST(CompetingUpdates, ConcentrationChanges) {
  struct Case {
    const char* what;
    std::vector<double> start;
    std::size_t category;
    std::function<errors::ExecResult<void>(BeliefGraph&, EdgeId)> update;
    std::vector<double> want;
  };
  auto chosen = [](BeliefGraph& g, EdgeId e) { return g.observe_edge_chosen(e); };
  auto unchosen = [](BeliefGraph& g, EdgeId e) { return g.observe_edge_unchosen(e); };
  auto forced = [](BeliefGraph& g, EdgeId e) { return g.observe_edge_forced_choice(e); };
  const std::vector<Case> cases = {
      {"chosen", {1.0, 2.0, 3.0}, 2, chosen, {1.0, 2.0, 4.0}},
      {"unchosen 0 of 2", {1.0, 1.0}, 0, unchosen, {1.0, 2.0}},
      {"unchosen 1 of 2", {0.5, 1.0}, 1, unchosen, {1.5, 1.0}},
      {"forced", {3.0, 4.0, 5.0}, 1, forced, {1.0, 1e6, 1.0}},
      {"forced single", {0.2}, 0, forced, {1e6}},
  };
  // Node 0 is the source and nodes 1 to K are the categories, hence K + 1 nodes and a loop that
  // runs up to and including the size.
  for (const auto& c : cases) {
    BeliefGraph g;
    std::vector<NodeId> cats;
    for (std::uint32_t i = 0; i <= c.start.size(); ++i) g.add_node("N", {});
    for (std::uint32_t i = 1; i <= c.start.size(); ++i) cats.push_back(NodeId(i));
    auto group = CompetingEdgeGroup::make(CompetingGroupId(7), NodeId(0), "pick", cats,
                                          *DirichletPosterior::make(c.start));
    g.competing_groups_mut().insert_or_assign(std::move(*group));
    // Edge 0 belongs to group 7 at the case's category and points at that category's node.
    g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(7), c.category),
                           make_shared_str("pick"), EdgeId(0), NodeId(0), cats[c.category]});
    ASSERT_TRUE(c.update(g, EdgeId(0))) << c.what;
    EXPECT_EQ(concentrations(g, CompetingGroupId(7)), c.want) << c.what;
    // Competing updates change the group directly and log nothing.
    EXPECT_TRUE(g.deltas().empty()) << c.what;
  }
}

// Copies of a base share its groups until one of them changes a group;
// then only that copy sees the change, whichever copy it is.
TEST(CompetingUpdates, ChangesOnACopyLeaveTheOtherCopiesAlone) {
  // Group 0 of small_graph starts at {1, 1}; edge 1 is its category 0 and edge 2 its category 1,
  // as the concentrations below show.
  const BeliefGraph source = small_graph();
  BeliefGraph copy = source;
  ASSERT_TRUE(copy.observe_edge_chosen(EdgeId(1)));
  EXPECT_EQ(concentrations(copy, CompetingGroupId(0)), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(concentrations(source, CompetingGroupId(0)), (std::vector<double>{1.0, 1.0}));
  // Taken after the first change, so it starts from {2, 1} and must not see the second one.
  BeliefGraph second = copy;  // shares the changed groups
  ASSERT_TRUE(copy.observe_edge_chosen(EdgeId(2)));
  EXPECT_EQ(concentrations(copy, CompetingGroupId(0)), (std::vector<double>{2.0, 2.0}));
  EXPECT_EQ(concentrations(second, CompetingGroupId(0)), (std::vector<double>{2.0, 1.0}));
  auto post = DirichletPosterior::make(std::vector<double>{5.0});
  // Adding a whole group to one copy must change only that copy's group table.
  second.competing_groups_mut().insert_or_assign(
      std::move(*CompetingEdgeGroup::make(CompetingGroupId(1), NodeId(1), "likes", {NodeId(2)}, std::move(*post))));
  EXPECT_EQ(second.base().competing_groups().size(), 2u);
  EXPECT_EQ(copy.base().competing_groups().size(), 1u);
  EXPECT_EQ(source.base().competing_groups().size(), 1u);
}

// Four nodes: node 0 owns a three-category group 0, node 1 a one-category group 1.
TEST(CompetingUpdates, GroupAndCategoryProblems) {
  BeliefGraph g;
  for (int i = 0; i < 4; ++i) g.add_node("N", {});
  auto three = CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "pick",
                                        {NodeId(1), NodeId(2), NodeId(3)},
                                        *DirichletPosterior::make(std::vector<double>{1, 1, 1}));
  auto one = CompetingEdgeGroup::make(CompetingGroupId(1), NodeId(1), "pick", {NodeId(2)},
                                      *DirichletPosterior::make(std::vector<double>{1}));
  g.competing_groups_mut().insert_or_assign(std::move(*three));
  g.competing_groups_mut().insert_or_assign(std::move(*one));
  // Every edge runs from node 0 to node 1; only its group and category vary, so each error below
  // comes from the group lookup or the category index.
  auto add = [&](std::uint32_t id, std::uint32_t group, std::size_t cat) {
    g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(group), cat),
                           make_shared_str("pick"), EdgeId(id), NodeId(0), NodeId(1)});
  };
  add(0, 0, 0);   // group of three
  add(1, 1, 0);   // group of one
  add(2, 9, 0);   // no such group
  add(3, 1, 5);   // category beyond its group
  // Unchosen is refused for groups of three and of one alike; only two categories are accepted.
  const std::string not_binary =
      "observe_unchosen is only conjugate for binary categorical groups; use observe_chosen with "
      "an explicit chosen category for K>2";
  EXPECT_EXEC_ERROR(g.observe_edge_unchosen(EdgeId(0)), ExecErrorKind::Validation, not_binary);
  EXPECT_EXEC_ERROR(g.observe_edge_unchosen(EdgeId(1)), ExecErrorKind::Validation, not_binary);
  // An unknown group is an internal error, while a bad category is a validation error.
  EXPECT_EXEC_ERROR(g.observe_edge_chosen(EdgeId(2)), ExecErrorKind::Internal,
                    "missing competing group");
  EXPECT_EXEC_ERROR(g.observe_edge_unchosen(EdgeId(3)), ExecErrorKind::Validation,
                    "Category index out of bounds");
  // Out-of-range categories are refused rather than written past the group.
  EXPECT_EXEC_ERROR(g.observe_edge_chosen(EdgeId(3)), ExecErrorKind::Validation,
                    "Category index out of bounds");
  EXPECT_EXEC_ERROR(g.observe_edge_forced_choice(EdgeId(3)), ExecErrorKind::Validation,
                    "Category index out of bounds");
  // Group 1 is the one the out-of-range edge points into; the refused calls must leave it
  // untouched.
  EXPECT_EQ(concentrations(g, CompetingGroupId(1)), std::vector<double>{1.0});
}

// Weight observation with precisions 1 and 3: P = 1 + 3 = 4 and mean (2 * 1 + 4 * 3) / 4 = 3.5.
// Setting a prior replaces the posterior outright.
TEST(WeightUpdates, ObserveAndPrior) {
  BeliefGraph g = small_graph();  // edge 3 has weight N(2, 1)
  ASSERT_TRUE(g.observe_edge_weight(EdgeId(3), 4.0, 3.0));
  EXPECT_EQ(*g.edge_weight_posterior(EdgeId(3)), gp(3.5, 4.0));
  ASSERT_TRUE(g.set_edge_weight_prior(EdgeId(3), -1.0, 0.5));
  EXPECT_EQ(*g.edge_weight_posterior(EdgeId(3)), gp(-1.0, 0.5));
  // A weight prior may be set on an edge that is still pending.
  g.add_edge(NodeId(2), NodeId(0), "knows", 1.0, 1.0);
  // Edges 0 to 3 come from small_graph, so the new edge gets id 4.
  ASSERT_TRUE(g.set_edge_weight_prior(EdgeId(4), 0.0, 0.01));
  EXPECT_EQ(*g.edge_weight_expectation(EdgeId(4)), 0.0);
}

// Observing checks the precision before looking the edge up, so edge 42 with precision 0 gets a
// validation error; setting a prior looks the edge up first. Small values are printed in plain
// decimal, not in exponent form.
TEST(WeightUpdates, ErrorsAndTheirOrder) {
  const auto V = ExecErrorKind::Validation;
  const auto I = ExecErrorKind::Internal;
  expect_errors({
      {"precision before missing edge",
       [](BeliefGraph& g) { return g.observe_edge_weight(EdgeId(42), 1.0, 0.0); }, V,
       "edge weight observation precision must be finite and > 0, got 0"},
      {"NaN precision", [](BeliefGraph& g) { return g.observe_edge_weight(EdgeId(3), 1.0, kNaN); }, V,
       "edge weight observation precision must be finite and > 0, got NaN"},
      {"tiny precision shown in full",
       [](BeliefGraph& g) { return g.observe_edge_weight(EdgeId(3), 1.0, -1e-7); }, V,
       "edge weight observation precision must be finite and > 0, got -0.0000001"},
      {"missing edge", [](BeliefGraph& g) { return g.observe_edge_weight(EdgeId(42), 1.0, 1.0); }, I,
       "missing edge"},
      {"no weight belief", [](BeliefGraph& g) { return g.observe_edge_weight(EdgeId(0), 1.0, 1.0); }, V,
       "edge EdgeId(0) does not declare a continuous weight posterior"},
      {"prior: missing edge before values",
       [](BeliefGraph& g) { return g.set_edge_weight_prior(EdgeId(42), 0.0, 0.0); }, I, "missing edge"},
      {"prior: zero precision", [](BeliefGraph& g) { return g.set_edge_weight_prior(EdgeId(0), 1.5, 0.0); },
       V, "edge weight prior must have finite mean and positive finite precision, got mean=1.5 precision=0"},
      {"prior: infinite mean", [](BeliefGraph& g) { return g.set_edge_weight_prior(EdgeId(0), -kInf, 2.0); },
       V, "edge weight prior must have finite mean and positive finite precision, got mean=-inf precision=2"},
      {"prior: NaN precision", [](BeliefGraph& g) { return g.set_edge_weight_prior(EdgeId(0), 0.0, kNaN); },
       V, "edge weight prior must have finite mean and positive finite precision, got mean=0 precision=NaN"},
  });
}

// Correlations are symmetric in the two names; an unset pair reads as 0, and -1 is accepted.
TEST(Correlations, SetReplaceRemove) {
  BeliefGraph g = small_graph();
  ASSERT_TRUE(g.set_attr_correlation(NodeId(0), "y", "x", 0.5));
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "x", "y"), 0.5);
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "y", "x"), 0.5);
  EXPECT_EQ(*g.attr_correlation(NodeId(1), "x", "y"), 0.0);
  ASSERT_TRUE(g.set_attr_correlation(NodeId(0), "x", "y", -1.0));
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "x", "y"), -1.0);
  // A value as small as 1e-13 reads back as 0 and leaves no stored entry, so the count below is 0.
  ASSERT_TRUE(g.set_attr_correlation(NodeId(0), "x", "y", 1e-13));
  EXPECT_EQ(*g.attr_correlation(NodeId(0), "x", "y"), 0.0);
  EXPECT_EQ(g.base().correlation_count(), 0u);
  // Self-correlation of exactly 1 needs no attribute and stores nothing.
  ASSERT_TRUE(g.set_attr_correlation(NodeId(7), "nope", "nope", 1.0));
  EXPECT_EQ(g.base().correlation_count(), 0u);
}

// The range is checked before the node or attributes are looked up, and the first attribute is
// looked up before the second; a self-correlation is named as node.attr.
TEST(Correlations, ErrorsAndTheirOrder) {
  const auto V = ExecErrorKind::Validation;
  const auto I = ExecErrorKind::Internal;
  expect_errors({
      {"self-correlation", [](BeliefGraph& g) { return g.set_attr_correlation(NodeId(3), "height", "height", 0.5); },
       V, "self-correlation for '3.height' must be 1, got 0.5"},
      {"out of range before lookup",
       [](BeliefGraph& g) { return g.set_attr_correlation(NodeId(9), "a", "b", 1.5); }, V,
       "attribute correlation must be finite and in [-1, 1], got 1.5"},
      {"NaN", [](BeliefGraph& g) { return g.set_attr_correlation(NodeId(0), "x", "y", kNaN); }, V,
       "attribute correlation must be finite and in [-1, 1], got NaN"},
      {"first attribute first", [](BeliefGraph& g) { return g.set_attr_correlation(NodeId(0), "p", "q", 0.1); },
       I, "missing attr 'p'"},
      {"second attribute", [](BeliefGraph& g) { return g.set_attr_correlation(NodeId(0), "x", "q", 0.1); },
       I, "missing attr 'q'"},
  });
}

// Node 0 of small_graph is named and node 1 is not; names can be set for ids with no node, however
// large, and a later set replaces the earlier name.
TEST(Names, SetAndReplace) {
  BeliefGraph g = small_graph();
  EXPECT_EQ(g.node_name(NodeId(0)), "alice");
  EXPECT_FALSE(g.node_name(NodeId(1)));
  g.set_node_name(NodeId(0), "alicia");
  g.set_node_name(NodeId(77), "ghost");  // the node need not exist
  g.set_node_name(NodeId(4000000000u), "far");
  EXPECT_EQ(g.node_name(NodeId(0)), "alicia");
  EXPECT_EQ(g.node_name(NodeId(77)), "ghost");
  EXPECT_EQ(g.node_name(NodeId(4000000000u)), "far");
}

}  // namespace
}  // namespace nivorel::engine::graph::testing
