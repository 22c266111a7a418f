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

#include <gtest/gtest.h>

#include "core/parse_and_validate.hpp"

namespace nivorel::engine::rule_exec::testing {

// Declarations every rule source below is checked against: node types P, Q
// and T with attributes x and y, edge types R and S.
inline constexpr const char* kRulePrelude =
    "schema Sc {\n"
    "  node P { x: Real y: Real }\n"
    "  node Q { x: Real y: Real }\n"
    "  node T { x: Real y: Real }\n"
    "  edge R { }\n"
    "  edge S { }\n"
    "}\n"
    "belief_model M on Sc {\n"
    "  node P { x ~ Gaussian(mean = 0, precision = 1) y ~ Gaussian(mean = 0, precision = 1) }\n"
    "  node Q { x ~ Gaussian(mean = 0, precision = 1) y ~ Gaussian(mean = 0, precision = 1) }\n"
    "  node T { x ~ Gaussian(mean = 0, precision = 1) y ~ Gaussian(mean = 0, precision = 1) }\n"
    "  edge R { exist ~ Bernoulli(prior = 0.5) }\n"
    "  edge S { exist ~ Bernoulli(prior = 0.5) }\n"
    "}\n";

// The first rule of `rule_source`, compiled after the prelude.
inline ast::RuleDef compile_rule(const std::string& rule_source) {
  auto program = nivorel::parse_and_validate(std::string(kRulePrelude) + rule_source);
  if (!program.has_value()) {
    ADD_FAILURE() << program.error().message << "\n" << rule_source;
    return {};
  }
  if (program->rules.empty()) {
    ADD_FAILURE() << "no rule in: " << rule_source;
    return {};
  }
  return program->rules[0];
}

}  // namespace nivorel::engine::rule_exec::testing
