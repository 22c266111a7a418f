// The attribute column of a rule pass reads every node's attribute as the
// graph does, whatever the mean's bits: a column slot holds its state's
// NaN or the mean, so means that share those NaNs' bits must still come
// out as the graph gives them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/expr/pass_columns.hpp"

namespace nivorel {
namespace {

using engine::graph::AttrMap;
using engine::graph::BeliefGraph;
using engine::graph::GaussianPosterior;
using engine::graph::NodeId;
using engine::rule_exec::AttrColumn;

// Every NaN pattern a 64-bit float can take that matters here: the quiet
// NaNs arithmetic gives and signalling ones around the column's own.
std::vector<double> tricky_means() {
  std::vector<double> out = {0.0, -0.0, 1.5, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN()};
  for (std::uint64_t payload = 0xA40; payload < 0xA60; ++payload) {
    out.push_back(std::bit_cast<double>(0x7FF0'0000'0000'0000 | payload));
    out.push_back(std::bit_cast<double>(0xFFF0'0000'0000'0000 | payload));
  }
  return out;
}

// What the column answers for `id`, read as the pass's callers read it:
// the mean where it says Present, the graph's answer where Unknown.
std::optional<std::uint64_t> column_read(const AttrColumn& column, const BeliefGraph& g, NodeId id) {
  switch (column.state(id)) {
    case AttrColumn::State::Present:
      return std::bit_cast<std::uint64_t>(column.mean(id));
    case AttrColumn::State::Absent:
      return std::nullopt;
    case AttrColumn::State::Unknown:
      break;
  }
  const std::optional<GaussianPosterior> p = g.get_node_attr_with_deltas(id, "x");
  if (!p) return std::nullopt;
  return std::bit_cast<std::uint64_t>(p->mean);
}

TEST(PassColumns, AttrColumnReadsEveryMeanAsTheGraphDoes) {
  const std::vector<double> means = tricky_means();
  BeliefGraph g;
  for (double m : means) g.add_node("P", AttrMap{{"x", GaussianPosterior{m, 2.0}}});
  g.add_node("P", AttrMap{{"y", GaussianPosterior{1.0, 1.0}}});  // no x
  g.ensure_owned();
  // Pending changes: a new mean logged for node 1, a node inserted after
  // the base with a mean of the column's own NaN bits.
  ASSERT_TRUE(g.set_expectation(NodeId(1), "x", means.back()));
  g.add_node("P", AttrMap{{"x", GaussianPosterior{means[8], 2.0}}});
  const std::uint32_t nodes = static_cast<std::uint32_t>(means.size()) + 2;
  for (bool with_precision : {false, true}) {
    const AttrColumn column(g, "x", with_precision);
    for (std::uint32_t i = 0; i < nodes + 3; ++i) {
      const NodeId id(i);
      const std::optional<GaussianPosterior> p = g.get_node_attr_with_deltas(id, "x");
      const std::optional<std::uint64_t> expected =
          p ? std::optional<std::uint64_t>(std::bit_cast<std::uint64_t>(p->mean)) : std::nullopt;
      EXPECT_EQ(column_read(column, g, id), expected) << i << " " << with_precision;
      if (with_precision && p && column.state(id) == AttrColumn::State::Present) {
        EXPECT_EQ(column.precision(id), p->precision) << i;
      }
    }
  }
}

}  // namespace
}  // namespace nivorel
