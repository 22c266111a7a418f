/*
 * Computes the order in which a flow builds its graphs, by repeated passes over the graphs still
 * pending. Each pass walks them in declaration order and places every graph whose names is_ready
 * finds already placed, including graphs placed earlier in the same pass. A pass that places
 * nothing stops the search, and unresolved builds the error listing the stuck graphs.
 */
#include "core/engine/program/graph_order.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/engine/program/messages.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using NameSet = std::unordered_set<std::string_view>;

bool is_ready(const flow::GraphExprIR& expr, const NameSet& placed) {
  using Kind = flow::GraphExprIR::Kind;
  switch (expr.kind()) {
    case Kind::FromEvidence:
    case Kind::FromGraph:
      return true;
    case Kind::Pipeline:
      // The start graph must already be placed.
      return placed.contains(std::get<flow::GraphExprIR::Pipeline>(expr.variant).start);
    case Kind::SelectModel: {
      const auto& candidates = std::get<flow::GraphExprIR::SelectModel>(expr.variant).candidates;
      return std::ranges::all_of(candidates,
                                 [&](const std::string& c) { return placed.contains(c); });
    }
  }
  // Reached only by a kind the switch does not list.
  return false;
}

errors::ExecError unresolved(const flow::FlowIR& flow, const std::vector<std::size_t>& pending) {
  std::vector<std::string_view> names;
  names.reserve(pending.size());
  for (std::size_t pos : pending) names.emplace_back(flow.graphs[pos].name);
  // Sorting makes the message independent of declaration order.
  std::ranges::sort(names);  // string_view compares byte-wise, unsigned
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return errors::error(errors::Internal, msg::kUnresolvedOrder, flow.name, joined);
}

}  // namespace

errors::ExecResult<std::vector<std::size_t>> build_graph_execution_plan(const flow::FlowIR& flow) {
  NameSet declared;
  for (const auto& g : flow.graphs) {
    // Names must be unique because placed is keyed by name alone.
    if (!declared.insert(g.name).second)
      return errors::fail(errors::Internal, msg::kDuplicateGraph, g.name, flow.name);
  }

  std::vector<std::size_t> order;
  order.reserve(flow.graphs.size());
  std::vector<std::size_t> pending(flow.graphs.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  NameSet placed;
  std::vector<std::size_t> waiting;
  while (!pending.empty()) {
    waiting.clear();
    for (std::size_t pos : pending) {
      const auto& g = flow.graphs[pos];
      if (is_ready(g.expr, placed)) {
        order.push_back(pos);
        // Inserted at once so that later graphs in this same pass can depend on it; for example, a
        // (from evidence) and b (pipeline from a) are both placed in pass one.
        placed.insert(g.name);
      } else {
        waiting.push_back(pos);
      }
    }
    // For example, with x a pipeline from y and y a pipeline from x, the first pass places nothing
    // and the error lists "x, y".
    if (waiting.size() == pending.size()) return util::fail(unresolved(flow, waiting));
    pending.swap(waiting);
  }
  return order;
}

}  // namespace nivorel::engine::flow_exec
