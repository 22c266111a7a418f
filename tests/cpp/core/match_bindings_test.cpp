/*
 * Checks that MatchBindings keeps one id per name, keeps node and edge names apart, and compares
 * two bindings by content rather than by the order names were set.
 */
#include <gtest/gtest.h>

#include "core/engine/rule_exec/match/match_bindings.hpp"

namespace nivorel::engine::rule_exec {
namespace {

TEST(MatchBindings, BindingANameAgainReplacesItsIdAndOrderDoesNotMatter) {
  MatchBindings a;
  a.node_bindings.set("x", graph::NodeId(1));
  a.node_bindings.set("y", graph::NodeId(2));
  // Rebinding "x" replaces its id, so the count stays at two.
  a.node_bindings.set("x", graph::NodeId(3));
  a.edge_bindings.set("e", graph::EdgeId(7));
  EXPECT_EQ(a.node_bindings.size(), 2u);
  EXPECT_EQ(a.node_bindings.find("x"), graph::NodeId(3));
  EXPECT_EQ(a.node_bindings.find("z"), std::nullopt);
  // "x" is bound only as a node; the edge bindings don't see it.
  EXPECT_EQ(a.edge_bindings.find("x"), std::nullopt);

  MatchBindings b;
  b.edge_bindings.set("e", graph::EdgeId(7));
  b.node_bindings.set("y", graph::NodeId(2));
  b.node_bindings.set("x", graph::NodeId(3));
  EXPECT_EQ(a, b);
  // One differing id is enough to break equality.
  b.node_bindings.set("x", graph::NodeId(4));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
