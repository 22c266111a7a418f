// Small graphs shared by the belief graph tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine::graph::testing {

using errors::ExecError;
using errors::ExecErrorKind;

inline GaussianPosterior gp(double mean, double precision) { return {mean, precision}; }

// Three Person nodes (0, 1, 2) with attributes x and y; edge 0 is an
// independent "knows" edge 0 -> 1 with Beta(1, 1); edges 1 and 2 are the
// competing "likes" edges 0 -> 1 and 0 -> 2 of group 0 (concentrations
// [1, 1]); edge 3 is an independent "likes" edge 1 -> 2 with Beta(3, 1) and a
// weight belief N(2, 1). The graph is compacted.
inline BeliefGraph small_graph() {
  BeliefGraph g;
  for (int i = 0; i < 3; ++i) {
    g.add_node("Person", AttrMap{{"x", gp(0.0, 0.0)}, {"y", gp(1.0, 4.0)}});
  }
  g.set_node_name(NodeId(0), "alice");
  g.add_edge(NodeId(0), NodeId(1), "knows", 1.0, 1.0);
  auto post = DirichletPosterior::make(std::vector<double>{1.0, 1.0});
  auto group = CompetingEdgeGroup::make(CompetingGroupId(0), NodeId(0), "likes",
                                        {NodeId(1), NodeId(2)}, std::move(*post));
  g.competing_groups_mut().insert_or_assign(std::move(*group));
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 0), make_shared_str("likes"),
                         EdgeId(1), NodeId(0), NodeId(1)});
  g.insert_edge(EdgeData{EdgePosterior::competing(CompetingGroupId(0), 1), make_shared_str("likes"),
                         EdgeId(2), NodeId(0), NodeId(2)});
  g.add_edge(NodeId(1), NodeId(2), "likes", 3.0, 1.0);
  g.ensure_owned();
  EXPECT_TRUE(g.set_edge_weight_prior(EdgeId(3), 2.0, 1.0).has_value());
  return g;
}

inline std::vector<double> concentrations(const BeliefGraph& g, CompetingGroupId id) {
  const CompetingEdgeGroup* group = g.base().competing_groups().find(id);
  if (!group) return {};
  auto c = group->posterior.concentrations();
  return {c.begin(), c.end()};
}

// Checks an error's kind and exact text.
#define EXPECT_EXEC_ERROR(expr, kind_, text_)                       \
  do {                                                              \
    auto _r = (expr);                                               \
    ASSERT_FALSE(_r.has_value()) << "expected an error: " << text_; \
    EXPECT_EQ(_r.error().kind, (kind_));                            \
    EXPECT_EQ(_r.error().message, (text_));                         \
  } while (0)

}  // namespace nivorel::engine::graph::testing
