// Step 3 of a build: every edge observation's declaration and endpoints are
// checked in evidence order, and every edge they name is planned (the
// edge index): the edges are then made as they are first met, and a
// competing group with all the planned destinations of its (source, edge
// type) as its categories when its first edge is made.
#include <algorithm>
#include <string>

#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/debug_string.hpp"

namespace nivorel::engine::evidence::detail {

namespace {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    util::append_debug_string(out, items[i]);
  }
  out += ']';
  return out;
}

errors::ExecResult<void> plan_edge(BuildState& s, std::vector<bool>& competing, std::size_t i,
                                   std::string_view edge_type) {
  const ast::BeliefModel& model = s.index.model();
  // A model without edge blocks fails here too, at the first edge observation.
  const std::uint32_t decl = s.edge_decl(i);
  if (decl == kNone) {
    return errors::fail(errors::Validation, msg::kEdgeTypeNotInModel, edge_type, model.name);
  }
  const auto* categorical = model.edges[decl].exist.get_if<ast::PosteriorType::Categorical>();
  if (categorical && categorical->categories) {
    const auto& allowed = *categorical->categories;
    const std::string_view label = s.observations.node(i, 1).label;
    if (std::find(allowed.begin(), allowed.end(), label) == allowed.end()) {
      return errors::fail(errors::Validation, msg::kDestinationNotAllowed,
                          label, edge_type, debug_list(allowed));
    }
  }
  const auto ends = edge_ends(s, i);
  if (!ends) return missing_end(s, i);
  if (categorical) {
    if (competing.size() <= decl) competing.resize(model.edges.size(), false);
    competing[decl] = true;
  }
  s.edges.plan(ends->first.value, decl, ends->second.value);
  return {};
}

}  // namespace

std::unexpected<errors::ExecError> missing_end(const BuildState& s, std::size_t i) {
  if (!node_of(s, i, 0)) {
    const NodeName src = s.observations.node(i, 0);
    return errors::fail(errors::Internal, msg::kMissingSourceNode, src.type, src.label);
  }
  const NodeName dst = s.observations.node(i, 1);
  return errors::fail(errors::Internal, msg::kMissingDestinationNode, dst.type, dst.label);
}

errors::ExecResult<void> plan_edges(BuildState& s) {
  run_limits::Poller poll;
  // The declarations of categorical edges met.
  std::vector<bool> competing;
  s.edges.place();
  // Each edge goes where its source's entries lie, at random: where they
  // lie is fetched 16 observations ahead, the entry 8 ahead.
  const std::size_t n = s.observations.size();
  const auto ahead = [&](std::size_t k, auto fetch) {
    if (k < n && s.refs[2 * k + 1] != kNone && s.refs[2 * k] != kNone) fetch(s.refs[2 * k]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    NIVOREL_TRY(poll());
    s.observations.prefetch(i + 8);
    ahead(i + 16, [&](std::uint32_t src) { s.edges.prefetch(graph::NodeId(src)); });
    ahead(i + 8, [&](std::uint32_t src) { s.edges.prefetch_entries(graph::NodeId(src)); });
    if (s.observations.kind(i) != ast::ObserveKind::Attribute) {
      NIVOREL_TRY(plan_edge(s, competing, i, s.observations.text(i)));
    }
  }
  if (!s.edges.assign(competing)) return run_limits::status();
  // Every planned (source, edge type) of a categorical type gets its group
  // when its first edge is made: with room for them all, the graph's group
  // table never regrows (moving every group) while step 4 creates them.
  if (s.edges.competing_pairs() > 0) {
    s.graph.competing_groups_mut().reserve(s.edges.competing_pairs());
  }
  return {};
}

}  // namespace nivorel::engine::evidence::detail
