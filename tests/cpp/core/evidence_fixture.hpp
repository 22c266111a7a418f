// Builds graphs from small evidence sources and prints them as text, so that
// tests compare whole graphs (ids, priors, groups, weights) at a glance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/parse_and_validate.hpp"
#include "frontend/parser/builders.hpp"
#include "reference/reference_evidence_ir.hpp"
#include "util/number_format.hpp"

namespace nivorel::engine::evidence::testing {

using errors::ExecError;
using errors::ExecErrorKind;
using graph::BeliefGraph;

// One line per node, edge and group, in id order:
//   N1 Person "alice" {age=(0, 0.01)} corr{age|height=0.5}
//   E0 1->0 knows Beta(2, 1) w=(0, 0.01)
//   E1 0->2 likes G0#1
//   G0 0 likes [1, 2] [1, 1]
inline std::string dump(const BeliefGraph& g) {
  auto num = [](double x) { return util::fmt_display(x); };
  std::string out;
  const auto& base = g.base();
  for (std::size_t i = 0; i < base.node_count(); ++i) {
    const auto node = base.node_at(i);
    std::vector<std::pair<std::string, graph::GaussianPosterior>> attrs;
    node.for_each_attr([&](std::string_view n, const graph::GaussianPosterior& p) {
      attrs.emplace_back(std::string(n), p);
    });
    std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "N" + std::to_string(node.id().value) + " " + std::string(node.label()) + " \"" +
           std::string(base.node_name(node.id()).value_or("?")) + "\" {";
    for (std::size_t k = 0; k < attrs.size(); ++k) {
      out += (k ? ", " : "") + attrs[k].first + "=(" + num(attrs[k].second.mean) + ", " +
             num(attrs[k].second.precision) + ")";
    }
    out += "}";
    std::string corr;
    for (std::size_t a = 0; a < attrs.size(); ++a) {
      for (std::size_t b = a + 1; b < attrs.size(); ++b) {
        if (auto rho = base.attr_correlation(node.id(), attrs[a].first, attrs[b].first)) {
          corr += (corr.empty() ? "" : ", ") + attrs[a].first + "|" + attrs[b].first + "=" + num(*rho);
        }
      }
    }
    if (!corr.empty()) out += " corr{" + corr + "}";
    out += "\n";
  }
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    const auto e = base.edge_at(i);
    out += "E" + std::to_string(e.id.value) + " " + std::to_string(e.src.value) + "->" +
           std::to_string(e.dst.value) + " " + std::string(e.edge_type()) + " ";
    if (const auto* ind = e.posterior.as_independent()) {
      out += "Beta(" + num(ind->alpha) + ", " + num(ind->beta) + ")";
    } else {
      const auto* c = e.posterior.as_competing();
      out += "G" + std::to_string(c->group.value) + "#" + std::to_string(c->category);
    }
    if (const auto* w = base.edge_weight(e.id)) out += " w=(" + num(w->mean) + ", " + num(w->precision) + ")";
    out += "\n";
  }
  for (const auto& group : base.competing_groups()) {
    out += "G" + std::to_string(group.id.value) + " " + std::to_string(group.source_node.value) + " " +
           *group.edge_type + " [";
    for (std::size_t k = 0; k < group.categories().size(); ++k) {
      out += (k ? ", " : "") + std::to_string(group.categories()[k].value);
    }
    out += "] [";
    const auto conc = group.posterior.concentrations();
    for (std::size_t k = 0; k < conc.size(); ++k) out += (k ? ", " : "") + num(conc[k]);
    out += "]\n";
  }
  return out;
}

// The group get_competing_group finds for each edge's (source, type) must be
// the group of the first stored edge of that pair, or none when that edge
// is independent: the builder's first-edge index must cover its edges.
inline void expect_first_edge_groups(const BeliefGraph& g) {
  const auto& base = g.base();
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    const auto e = base.edge_at(i);
    std::optional<graph::EdgeView> first;
    for (std::size_t j = 0; j <= i && !first; ++j) {
      const auto f = base.edge_at(j);
      if (f.src == e.src && f.edge_type() == e.edge_type()) first = f;
    }
    const auto* want = first->posterior.as_competing();
    const graph::CompetingEdgeGroup* got = g.get_competing_group(e.src, e.edge_type());
    EXPECT_EQ(got ? int(got->id.value) : -1, want ? int(want->group.value) : -1)
        << "edge " << e.id.value;
  }
}

// The graph of evidence block `evidence` (the first block when empty) of a
// compiled source, built through both entries; the two must agree.
inline errors::ExecResult<BeliefGraph> build_source(std::string_view source,
                                                    std::string_view evidence = {}) {
  auto program = parse_and_validate(source);
  if (!program) {
    ADD_FAILURE() << "source does not compile: " << program.error().message;
    return util::fail(program.error());
  }
  const ast::EvidenceDef* def = program->evidences.empty() ? nullptr : &program->evidences.front();
  for (const auto& e : program->evidences) {
    if (e.name == evidence) def = &e;
  }
  if (!def) {
    ADD_FAILURE() << "no evidence block";
    return util::fail(ExecError::internal("no evidence"));
  }
  auto tree = build_graph_from_evidence(*def, *program);
  const auto ir = program::ProgramIR::from(*program);
  const auto raised_def = std::find_if(ir.evidences.begin(), ir.evidences.end(),
                                       [&](const auto& e) { return e.name == def->name; });
  auto via_ir = reference::build_graph_from_evidence_ir(*raised_def, ir);
  EXPECT_EQ(tree.has_value(), via_ir.has_value());
  if (tree) expect_first_edge_groups(*tree);
  if (tree && via_ir) {
    EXPECT_EQ(dump(*tree), dump(*via_ir));
    EXPECT_TRUE(tree->deltas().empty());
  } else if (!tree && !via_ir) {
    EXPECT_EQ(tree.error(), via_ir.error());
  }
  return tree;
}

// The graph of the first evidence block of a source that is parsed but not
// validated: how observations added at run time reach the builder.
inline errors::ExecResult<BeliefGraph> build_unvalidated(std::string_view source) {
  auto program = parser::parse_program(source);
  if (!program || program->evidences.empty()) {
    ADD_FAILURE() << "source does not parse";
    return util::fail(ExecError::internal("no evidence"));
  }
  return build_graph_from_evidence(program->evidences.front(), *program);
}

// The dump of the graph, or "error <kind>: <message>".
inline std::string outcome(const errors::ExecResult<BeliefGraph>& r) {
  if (r) {
    expect_first_edge_groups(*r);
    return dump(*r);
  }
  static constexpr const char* kKinds[] = {"Parse", "Validation", "Execution", "Numerical", "Internal"};
  return std::string("error ") + kKinds[static_cast<int>(r.error().kind)] + ": " + r.error().message;
}

}  // namespace nivorel::engine::evidence::testing
