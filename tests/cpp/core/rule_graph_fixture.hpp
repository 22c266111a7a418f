// Graphs and patterns for the rule matching and rule pass tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::rule_exec::testing {

using graph::AttrMap;
using graph::BeliefGraph;
using graph::EdgeId;
using graph::GaussianPosterior;
using graph::NodeId;

// (src:sl)-[e:ty]->(dst:dl)
inline ast::PatternItem pat(std::string src, std::string sl, std::string e, std::string ty,
                            std::string dst, std::string dl) {
  return ast::PatternItem{{std::move(src), std::move(sl)}, {std::move(e), std::move(ty)},
                          {std::move(dst), std::move(dl)}};
}

struct EdgeSpec {
  std::uint32_t src;
  std::uint32_t dst;
  const char* type;
  double alpha = 1.0;
  double beta = 1.0;
};

// Nodes with the given labels (ids 0, 1, ...), each with attribute x at
// mean = its id and precision 1; then the edges (ids 0, 1, ...); compacted.
inline BeliefGraph make_graph(const std::vector<std::string>& labels,
                              const std::vector<EdgeSpec>& edges) {
  BeliefGraph g;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    g.add_node(labels[i], AttrMap{{"x", GaussianPosterior{static_cast<double>(i), 1.0}}});
  }
  for (const EdgeSpec& e : edges) {
    g.add_edge(NodeId(e.src), NodeId(e.dst), e.type, e.alpha, e.beta);
  }
  g.ensure_owned();
  return g;
}

}  // namespace nivorel::engine::rule_exec::testing
