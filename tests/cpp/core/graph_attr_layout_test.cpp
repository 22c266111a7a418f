// Reads of stored attributes agree with the node records whether a base
// keeps its attribute lists at a fixed stride (read from the position
// alone), with names every node shares, or neither: graphs built every way a base gets nodes, each read by
// symbol with a right, a stale and an out-of-range hint, and through the
// name-based queries, against the node's own list (for_each_attr reads it
// from the record).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "evidence_fixture.hpp"
#include "core/engine/rule_exec/expr/pass_columns.hpp"
#include "graph_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph::testing {
namespace {

// One way of building a graph, with what its base must then report: stride is the expected
// attrs_at_stride() and shared_names the expected attr_names_shared(). The first test also
// requires the matching road counter to be taken exactly when each flag is true.
struct LayoutCase {
  const char* name;
  std::function<BeliefGraph()> build;
  bool stride;
  bool shared_names;
};

// Builds n nodes labelled "P", each with y = gp(i, 2.0) and x = gp(-i, 1.0), so the values differ
// per node. ensure_owned runs before returning so the nodes sit in the base that the tests read.
BeliefGraph one_kind(int n) {
  BeliefGraph g;
  for (int i = 0; i < n; ++i) g.add_node("P", AttrMap{{"y", gp(i, 2.0)}, {"x", gp(-i, 1.0)}});
  g.ensure_owned();
  return g;
}

// The flags follow the lists, not the labels. "two kinds, different lists" has list lengths 2, 1
// and 2, so it gets neither flag. "same count, other names" has two attributes per node, so it
// keeps the stride but not the names. The ids 7 and 3 in "nodes from a graph with other ids" still
// keep both flags.
std::vector<LayoutCase> cases() {
  return {
      {"one kind, in order", [] { return one_kind(5); }, true, true},
      {"one kind, built node by node", [] {
         BeliefGraph g;
         // The label and attribute list are prepared once; put_new_node then stores nodes n0 to n3
         // from that kind.
         const auto kind = g.prepare_node_kind(make_shared_str("P"), AttrMap{{"x", gp(1, 1)}, {"y", gp(2, 2)}});
         for (int i = 0; i < 4; ++i) g.put_new_node(kind, "n" + std::to_string(i));
         return g;
       }, true, true},
      {"two kinds, different lists", [] {
         BeliefGraph g;
         g.add_node("P", AttrMap{{"x", gp(1, 1)}, {"y", gp(2, 2)}});
         g.add_node("Q", AttrMap{{"z", gp(3, 3)}});
         g.add_node("P", AttrMap{{"x", gp(4, 4)}, {"y", gp(5, 5)}});
         g.ensure_owned();
         return g;
       }, false, false},
      {"same count, other names", [] {
         BeliefGraph g;
         g.add_node("P", AttrMap{{"x", gp(1, 1)}, {"y", gp(2, 2)}});
         g.add_node("Q", AttrMap{{"y", gp(3, 3)}, {"z", gp(4, 4)}});
         g.ensure_owned();
         return g;
       }, true, false},
      {"other names in the last node only", [] {
         BeliefGraph g = one_kind(3);
         g.add_node("Q", AttrMap{{"y", gp(3, 3)}, {"z", gp(4, 4)}});
         g.ensure_owned();
         return g;
       }, true, false},
      {"first node without attributes", [] {
         BeliefGraph g;
         g.add_node("E", {});
         g.add_node("P", AttrMap{{"x", gp(1, 1)}});
         g.ensure_owned();
         return g;
       }, false, false},
      {"no attributes at all", [] {
         BeliefGraph g;
         g.add_node("E", {});
         g.add_node("E", {});
         g.ensure_owned();
         return g;
       }, false, false},
      {"a node replaced", [] {
         BeliefGraph g = one_kind(4);
         // insert_node with the existing NodeId(1) replaces that node, and the case then expects
         // neither flag.
         g.insert_node(NodeData{make_shared_str("P"), AttrMap{{"x", gp(9, 9)}, {"y", gp(8, 8)}}, NodeId(1)});
         g.ensure_owned();
         return g;
       }, false, false},
      {"nodes from a graph with other ids", [] {
         BeliefGraph g;
         g.insert_node(NodeData{make_shared_str("P"), AttrMap{{"x", gp(1, 1)}}, NodeId(7)});
         g.insert_node(NodeData{make_shared_str("P"), AttrMap{{"x", gp(2, 2)}}, NodeId(3)});
         g.ensure_owned();
         return g;
       }, true, true},
      {"rebuilt with every node", [] {
         BeliefGraph src = one_kind(4);
         std::vector<NodeView> nodes;
         for (std::size_t i = 0; i < src.base().node_count(); ++i) nodes.push_back(src.base().node_at(i));
         // Every node view is passed in base order, and no edges are passed.
         return *BeliefGraph::rebuild_with_edges(src, nodes, {});
       }, true, true},
      {"rebuilt with some nodes", [] {
         BeliefGraph src = one_kind(4);
         std::vector<NodeView> nodes{src.base().node_at(3), src.base().node_at(1)};
         // Two nodes are passed in reverse of their base order, 3 then 1; both flags must still
         // hold.
         return *BeliefGraph::rebuild_with_edges(src, nodes, {});
       }, true, true},
      {"a shared base copied on change", [] {
         BeliefGraph src = one_kind(3);
         BeliefGraph copy = src;
         // The change is made on a copy that shares src's base, and it must succeed. ensure_owned
         // then gives the copy a base of its own.
         EXPECT_TRUE(copy.set_expectation(NodeId(2), "x", 5.0).has_value());
         copy.ensure_owned();
         return copy;
       }, true, true},
  };
}

// The reference value comes from the node's own record through for_each_attr. node.attr,
// get_node_attr_with_deltas and base.stored_attr must each agree with it on both presence and
// value.
TEST(AttrLayout, StoredReadsAgreeWithTheNodeRecords) {
  for (const LayoutCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const BeliefGraph g = c.build();
    const BeliefGraphInner& base = g.base();
    EXPECT_EQ(base.attrs_at_stride(), c.stride);
    EXPECT_EQ(base.attr_names_shared(), c.shared_names);
    // The counters are reset after the build, so only the reads below count toward the road checks
    // at the end.
    util::road_counts::reset();
    for (const char* name : {"x", "y", "z", "never stored"}) {
      const std::optional<Sym> sym = base.strings().find(name);
      for (std::uint32_t pos = 0; pos < base.node_count(); ++pos) {
        SCOPED_TRACE(std::string(name) + " of the node at " + std::to_string(pos));
        const NodeView node = base.node_at(pos);
        std::optional<GaussianPosterior> want;
        node.for_each_attr([&](std::string_view n, const GaussianPosterior& p) {
          if (n == name) want = p;
        });
        EXPECT_EQ(node.attr(name).has_value(), want.has_value());
        const auto by_name = g.get_node_attr_with_deltas(node.id(), name);
        ASSERT_EQ(by_name.has_value(), want.has_value());
        if (want) {
          EXPECT_EQ(node.attr(name)->mean, want->mean);
          EXPECT_EQ(by_name->mean, want->mean);
          EXPECT_EQ(by_name->precision, want->precision);
        }
        // A name missing from the string table can be held by no node, so the symbol-based reads
        // are skipped for it.
        if (!sym) {
          EXPECT_FALSE(want.has_value());
          continue;
        }
        EXPECT_EQ(base.stored_attr(pos, *sym) != nullptr, want.has_value());
        // Every list here has at most two attributes, so hint 5 is always out of range, while 0
        // and 1 are right or stale depending on the name. Each hint is read twice through the same
        // variable, so any value the first call writes back into it is used by the second call.
        for (std::uint32_t start : {0u, 1u, 5u}) {
          std::uint32_t hint = start;
          for (int again = 0; again < 2; ++again) {
            const GaussianPosterior* got = base.stored_attr(pos, *sym, hint);
            ASSERT_EQ(got != nullptr, want.has_value()) << "hint " << start;
            if (got) {
              EXPECT_EQ(got->mean, want->mean);
              EXPECT_EQ(got->precision, want->precision);
            }
          }
        }
      }
    }
    // Each road must have been taken at least once exactly when the case expects that layout.
    EXPECT_EQ(util::road_counts::taken("attr-list.stride") > 0, c.stride);
    EXPECT_EQ(util::road_counts::taken("attr-list.shared-names") > 0, c.shared_names);
  }
}

// A column (for runs that find one attribute of many nodes by position)
// exists only where every node lists the same names, and points at the
// belief the list search finds; a position past the nodes has none.
TEST(AttrLayout, ColumnsPointWhereTheListSearchFinds) {
  for (const LayoutCase& c : cases()) {
    SCOPED_TRACE(c.name);
    BeliefGraph g = c.build();
    // owned_attrs must give a result for every layout, including graphs with no attributes.
    const auto owned = g.owned_attrs();
    ASSERT_TRUE(owned.has_value());
    const BeliefGraphInner& base = g.base();
    for (const char* name : {"x", "y", "z"}) {
      SCOPED_TRACE(name);
      const std::optional<Sym> sym = base.strings().find(name);
      if (!sym) continue;
      const auto column = owned->column(*sym);
      // A column is expected only when names are shared and node 0 stores the attribute. In the
      // shared cases no node has "z", so "z" has no column there.
      EXPECT_EQ(column.has_value(), c.shared_names && base.stored_attr(0, *sym) != nullptr);
      if (!column) continue;
      for (std::uint32_t pos = 0; pos < base.node_count(); ++pos) {
        std::uint32_t hint = 0;
        // The hint restarts at 0 for each node. The check compares pointers, so the column must
        // point at the very belief the list search finds.
        EXPECT_EQ(column->at(pos), owned->find(pos, *sym, hint)) << "node at " << pos;
      }
      // A position one past the last node must give nullptr.
      EXPECT_EQ(column->at(static_cast<std::uint32_t>(base.node_count())), nullptr);
    }
  }
}

// A rule pass's attribute column holds what the general fill reads from
// each node's record, whether it is filled from the shared names at the
// stride or not (attr-column.shared closed): every layout, each attribute
// name with and without precisions, compacted and with a pending change
// of an attribute and a pending node beyond the others.
TEST(AttrLayout, PassColumnsHoldWhatTheRecordsHold) {
  // The column is rendered as its size, then for ids 0 to size+1 (two past the end) the state as
  // an int. For Present ids the mean is added, and the precision too when requested. Equal texts
  // therefore mean equal contents.
  auto column_text = [](const BeliefGraph& g, const char* name, bool precision) {
    const rule_exec::AttrColumn column(g, name, precision);
    std::string out = std::to_string(column.size()) + ":";
    for (std::uint32_t id = 0; id < column.size() + 2; ++id) {
      const auto state = column.state(NodeId(id));
      out += " " + std::to_string(static_cast<int>(state));
      if (state != rule_exec::AttrColumn::State::Present) continue;
      out += "/" + std::to_string(column.mean(NodeId(id)));
      if (precision) out += "/" + std::to_string(column.precision(NodeId(id)));
    }
    return out;
  };
  for (const LayoutCase& c : cases()) {
    for (const bool pending : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pending ? ", pending" : ""));
      BeliefGraph g = c.build();
      // The pending case changes x of node 0 and adds a new P node, and both stay in the log
      // without ensure_owned. The set_expectation may fail only when node 0 has no x.
      if (pending && g.base().node_count() > 0) {
        EXPECT_TRUE(g.set_expectation(NodeId(0), "x", 7.5).has_value() ||
                    !g.get_node_attr_with_deltas(NodeId(0), "x").has_value());
        g.add_node("P", AttrMap{{"x", gp(3, 4)}});
      }
      // The shared fill is expected only when names are shared and node ids equal positions.
      const bool shared = c.shared_names && g.base().node_ids_are_positions();
      for (const char* name : {"x", "y", "z", "never stored"}) {
        for (const bool precision : {false, true}) {
          SCOPED_TRACE(std::string(name) + (precision ? " with precisions" : ""));
          util::road_counts::reset();
          const std::string open = column_text(g, name, precision);
          // Beyond that, the name must be interned and shared_attr_offset must give a result for
          // its symbol.
          const bool listed = shared && g.base().strings().find(name) &&
                              g.base().shared_attr_offset(*g.base().strings().find(name));
          EXPECT_EQ(util::road_counts::taken("attr-column.shared") != 0, listed);
          // Closing the road forces the general fill for the second text. open_all then restores
          // it for the next iteration.
          util::road_counts::close("attr-column.shared");
          const std::string general = column_text(g, name, precision);
          util::road_counts::open_all();
          EXPECT_EQ(open, general);
        }
      }
    }
  }
}

TEST(AttrLayout, EvidenceGraphsOfOneKindKeepTheStride) {
  // build_source selects evidence E, whose observations all name P nodes, so the built graph has
  // one kind. Q appears only in F.
  auto g = evidence::testing::build_source(R"(
schema S { node P { x: Real y: Real } node Q { z: Real } edge K { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) y ~ Gaussian(prior_mean = 1, prior_precision = 2) }
  node Q { z ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5) }
}
evidence E on M {
  observe P["b"].x = 1
  observe edge K(P["a"], P["c"]) present
  observe P["c"].y = 3
}
evidence F on M {
  observe P["a"].x = 1
  observe Q["q"].z = 2
}
)", "E");
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->base().attrs_at_stride());
  EXPECT_TRUE(g->base().attr_names_shared());
  util::road_counts::reset();
  // Both expected means fit a precision-weighted average with observation precision 1. For x, (1·0
  // + 1·1)/2 = 0.5. For y, (2·1 + 1·3)/3 = 5/3.
  EXPECT_EQ(*g->expectation(NodeId(1), g->attr_ref("x")), 0.5);
  EXPECT_DOUBLE_EQ(*g->expectation(NodeId(2), g->attr_ref("y")), 5.0 / 3.0);
  EXPECT_GT(util::road_counts::taken("attr-list.stride"), 0u);
  auto mixed = evidence::testing::build_source(R"(
schema S { node P { x: Real y: Real } node Q { z: Real } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) y ~ Gaussian(prior_mean = 1, prior_precision = 2) }
  node Q { z ~ Gaussian(prior_mean = 0, prior_precision = 1) }
}
evidence F on M {
  observe P["a"].x = 1
  observe Q["q"].z = 2
}
)", "F");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_FALSE(mixed->base().attrs_at_stride());
  // With P and Q nodes the stride is lost. z averages its prior 0 and the observed 2 at equal
  // precision: (0 + 2)/2 = 1.0.
  EXPECT_EQ(*mixed->expectation(NodeId(1), mixed->attr_ref("z")), 1.0);
}

}  // namespace
}  // namespace nivorel::engine::graph::testing
