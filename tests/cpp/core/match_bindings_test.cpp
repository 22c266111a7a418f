#include <gtest/gtest.h>

#include "core/engine/rule_exec/match_bindings.hpp"

namespace nivorel::engine::rule_exec {
namespace {

TEST(MatchBindings, BindingANameAgainReplacesItsIdAndOrderDoesNotMatter) {
  MatchBindings a;
  a.node_bindings.set("x", NodeId(1));
  a.node_bindings.set("y", NodeId(2));
  a.node_bindings.set("x", NodeId(3));
  a.edge_bindings.set("e", EdgeId(7));
  EXPECT_EQ(a.node_bindings.size(), 2u);
  EXPECT_EQ(a.node_bindings.find("x"), NodeId(3));
  EXPECT_EQ(a.node_bindings.find("z"), std::nullopt);
  EXPECT_EQ(a.edge_bindings.find("x"), std::nullopt);

  MatchBindings b;
  b.edge_bindings.set("e", EdgeId(7));
  b.node_bindings.set("y", NodeId(2));
  b.node_bindings.set("x", NodeId(3));
  EXPECT_EQ(a, b);
  b.node_bindings.set("x", NodeId(4));
  EXPECT_NE(a, b);
}

TEST(MatchBindings, LocalsReplaceAndGlobalsLookUpByView) {
  Locals l;
  l.set("t", 1.0);
  l.set("t", 2.5);
  EXPECT_EQ(l.find("t"), 2.5);
  EXPECT_EQ(l.find("u"), std::nullopt);
  Globals g{{"rate", 0.25}};
  EXPECT_EQ(find_global(g, std::string_view("rate")), 0.25);
  EXPECT_EQ(find_global(g, std::string_view("t")), std::nullopt);
}

}  // namespace
}  // namespace nivorel::engine::rule_exec
