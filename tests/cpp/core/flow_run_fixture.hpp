// Helpers of the flow-run tests: compile a source, and print a graph or a
// whole flow result as text (exact numbers, names sorted) so that two
// results compare as strings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::engine::flow_exec::testing {

inline std::shared_ptr<const CompiledProgram> compile(std::string_view source) {
  auto compiled = compile_program(source);
  // A failed compile records a non-fatal failure, and the test carries on.
  EXPECT_TRUE(compiled.has_value()) << compiled.error().message;
  // On failure, a program built from an empty tree is returned, so callers always get a program to
  // run against.
  return compiled.has_value() ? *compiled : CompiledProgram::build(ast::ProgramAst{});
}

// The program as built, without semantic checks: for runs that only a
// program validation would refuse can reach.
inline std::shared_ptr<const CompiledProgram> build_unchecked(std::string_view source) {
  auto tree = parser::parse_program(source);
  // As in compile, a parse failure is recorded, and an empty tree stands in so the build still
  // returns a program.
  EXPECT_TRUE(tree.has_value());
  return CompiledProgram::build(tree.has_value() ? std::move(*tree) : ast::ProgramAst{});
}

// "%a" prints a double in exact hexadecimal form. Two values therefore print the same string only
// when they agree exactly, with no decimal rounding.
inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// Every node with its attributes, every edge with its belief and weight,
// every competing group, from a compacted copy.
inline std::string describe(const graph::BeliefGraph& g) {
  // The input is const, so this works on a copy. ensure_owned runs before base() is read.
  graph::BeliefGraph c = g;
  c.ensure_owned();
  const auto& base = c.base();
  std::string out;
  for (std::size_t i = 0; i < base.node_count(); ++i) {
    auto n = base.node_at(i);
    out += "node " + std::to_string(n.id().value) + " " + std::string(n.label());
    // Only named nodes show a name.
    if (auto name = c.node_name(n.id())) out += " '" + std::string(*name) + "'";
    std::vector<std::string> attrs;
    n.for_each_attr([&](std::string_view a, const graph::GaussianPosterior& p) {
      attrs.push_back(std::string(a) + "=" + hex(p.mean) + "/" + hex(p.precision));
    });
    // Attributes are sorted so the text does not depend on the order for_each_attr visits them.
    // Nodes and edges keep their index order.
    std::ranges::sort(attrs);
    for (const auto& a : attrs) out += " " + a;
    out += "\n";
  }
  for (std::size_t i = 0; i < base.edge_count(); ++i) {
    auto e = base.edge_at(i);
    out += "edge " + std::to_string(e.id.value) + " " + std::to_string(e.src.value) + "->" +
           std::to_string(e.dst.value) + " " + std::string(e.edge_type());
    // An edge prints its Beta parameters if its belief is independent. If it belongs to a
    // competing group, it prints that group's id and its category.
    if (const auto* b = e.posterior.as_independent()) out += " beta " + hex(b->alpha) + "/" + hex(b->beta);
    if (const auto* k = e.posterior.as_competing())
      out += " group " + std::to_string(k->group.value) + "#" + std::to_string(k->category);
    // Only edges that have a weight print one.
    if (const auto* w = base.edge_weight(e.id)) out += " weight " + hex(w->mean) + "/" + hex(w->precision);
    out += "\n";
  }
  // Each competing group prints its Dirichlet concentrations in stored order.
  for (const auto& group : base.competing_groups()) {
    out += "group";
    for (double x : group.posterior.concentrations()) out += " " + hex(x);
    out += "\n";
  }
  return out;
}

template <class V, class F>
std::string describe_map(const NameMap<V>& m, F&& show) {
  // Keys are sorted so the text is the same whatever order the map yields them in. Each value is
  // then looked up with at().
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  std::ranges::sort(keys);
  std::string out;
  for (const auto& k : keys) out += "[" + k + "] " + show(m.at(k)) + "\n";
  return out;
}

// Audit and diagnostic records print in the order the run recorded them, unsorted. So two results
// also compare on the order of their steps.
inline std::string describe(const FlowResult& r) {
  std::string out;
  for (const auto& a : r.intervention_audit)
    out += "audit " + a.flow + " " + a.graph + " " + a.transform + " " + a.audit.rule + " " +
           a.audit.mode + " " + std::to_string(a.audit.matches) + " " +
           std::to_string(a.audit.actions_executed) + "\n";
  for (const auto& d : r.inference_diagnostics)
    out += "diag " + d.flow + " " + d.graph + " " + d.transform + " " + d.algorithm + " " +
           std::to_string(d.iterations_run) + "/" + std::to_string(d.max_iterations) + " " +
           hex(d.final_max_message_delta) + " " + std::to_string(d.variable_count) + " " +
           std::to_string(d.connected_variable_count) + " " + (d.converged ? "yes" : "no") + "\n";
  // The leading newline puts a graph's lines below its "[name]" key.
  auto g = [](const graph::BeliefGraph& x) { return "\n" + describe(x); };
  auto num = [](double x) { return hex(x); };
  out += "graphs:\n" + describe_map(r.graphs, g);
  out += "exports:\n" + describe_map(r.exports, g);
  out += "snapshots:\n" + describe_map(r.snapshots, g);
  out += "metrics:\n" + describe_map(r.metrics, num);
  out += "metric_exports:\n" + describe_map(r.metric_exports, num);
  return out;
}

}  // namespace nivorel::engine::flow_exec::testing
