// Steps 4 and 5 of a build: every observation resolved to graph ids in
// evidence order (creating edges and groups as they are first met), then
// applied as Bayesian updates.
#include <algorithm>
#include <tuple>

#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::evidence::detail {

using errors::ExecError;

errors::ExecResult<double> weight_observation_precision(const ast::EdgeBeliefDecl& decl,
                                                        std::optional<double> own) {
  if (own) return *own;
  if (!decl.weight) {
    return util::fail(
        ExecError::validation(util::format(messages::kNoWeightPosterior, decl.edge_type)));
  }
  const auto* gaussian = decl.weight->get_if<ast::PosteriorType::Gaussian>();
  if (!gaussian) {
    return util::fail(ExecError::validation(util::format(
        messages::kWeightNotGaussian, decl.edge_type, ast::debug_string(*decl.weight))));
  }
  return param_or(gaussian->params, "observation_precision", 1.0);
}

namespace {

const ast::PosteriorType* find_attr(const ast::NodeBeliefDecl& decl, std::string_view attr) {
  for (const auto& [name, posterior] : decl.attrs) {
    if (name == attr) return &posterior;
  }
  return nullptr;
}

errors::ExecResult<graph::EdgeId> resolve_edge(BuildState& s, std::size_t i,
                                               const std::string& edge_type,
                                               const ast::NodeRef& src, const ast::NodeRef& dst) {
  const auto src_id = node_of(s, s.refs[i][0]);
  if (!src_id) {
    return util::fail(ExecError::internal(
        util::format(messages::kMissingSourceNode, src.node_type, src.label)));
  }
  const auto dst_id = node_of(s, s.refs[i][1]);
  if (!dst_id) {
    return util::fail(ExecError::internal(
        util::format(messages::kMissingDestinationNode, dst.node_type, dst.label)));
  }
  const std::uint32_t decl = s.index.edge_decl(edge_type);
  if (decl == kNone) {
    return util::fail(ExecError::validation(
        util::format(messages::kEdgeTypeNotInModel, edge_type, s.index.model().name)));
  }
  return create_edge_with_posterior(s, decl, *src_id, *dst_id);
}

errors::ExecResult<graph::NodeId> resolve_attribute(const BuildState& s, std::size_t i,
                                                    const ast::ObserveStmt::Attribute& o) {
  const auto node = node_of(s, s.refs[i][0]);
  if (!node) {
    return util::fail(
        ExecError::internal(util::format(messages::kMissingNode, o.node.node_type, o.node.label)));
  }
  const ast::NodeBeliefDecl* decl = s.index.node_decl(o.node.node_type);
  if (!decl) {
    return util::fail(ExecError::validation(
        util::format(messages::kNodeTypeNotInModel, o.node.node_type, s.index.model().name)));
  }
  if (!find_attr(*decl, o.attr)) {
    return util::fail(ExecError::validation(
        util::format(messages::kAttrNotInModel, o.attr, o.node.node_type)));
  }
  return *node;
}

}  // namespace

double attribute_observation_precision(const ast::NodeBeliefDecl& decl, std::string_view attr,
                                       std::optional<double> own) {
  if (own) return *own;
  const ast::PosteriorType* posterior = find_attr(decl, attr);
  const auto* gaussian = posterior ? posterior->get_if<ast::PosteriorType::Gaussian>() : nullptr;
  return gaussian ? param_or(gaussian->params, "observation_precision", 1.0) : 1.0;
}

errors::ExecResult<void> resolve_observations(BuildState& s) {
  for (std::size_t i = 0; i < s.observations.size(); ++i) {
    const ast::ObserveStmt& obs = s.observations[i];
    if (const auto* e = obs.get_if<ast::ObserveStmt::Edge>()) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, i, e->edge_type, e->src, e->dst));
      s.refs[i] = {id.value, kNone};
    } else if (const auto* w = obs.get_if<ast::ObserveStmt::EdgeWeight>()) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, i, w->edge_type, w->src, w->dst));
      s.refs[i] = {id.value, kNone};
      const ast::EdgeBeliefDecl& decl = s.index.model().edges[s.index.edge_decl(w->edge_type)];
      NIVOREL_TRY(weight_observation_precision(decl, w->precision));
    } else {
      const auto& a = obs.as<ast::ObserveStmt::Attribute>();
      NIVOREL_ASSIGN_OR_RETURN(graph::NodeId id, resolve_attribute(s, i, a));
      s.refs[i] = {id.value, kNone};
    }
  }
  return {};
}

namespace {

// Where an update stands in the order of application: choices in evidence
// order; then presence and absence by edge id; then weights by edge id; then
// attributes by node id and attribute name; evidence order within each.
struct ApplyOrder {
  enum Phase : std::uint8_t { kChoice, kPresence, kWeight, kAttribute };
  Phase phase;
  std::uint32_t id;
  std::string_view attr;
  std::size_t seq;
  bool operator<(const ApplyOrder& o) const {
    return std::tie(phase, id, attr, seq) < std::tie(o.phase, o.id, o.attr, o.seq);
  }
};

}  // namespace

// Every update changes only the belief of its own item (one attribute, one
// independent edge, one edge weight, or one competing group, which only
// choices touch), so the graph that results is the same whatever order
// updates of different items run in, as long as each item sees its own
// updates in evidence order. Whether an update fails depends only on what
// steps 2 to 4 built (kinds of edges, groups and their sizes, declared
// weights and attributes, the observation's own precision), never on an
// earlier update, and a failing update changes nothing. So one pass in
// evidence order, remembering the failure that comes first in the order of
// application, gives exactly the graph and the first failure of applying the
// choices, then the presence groups, the weight groups and the attribute
// groups in their orders, without holding every observation in groups.
errors::ExecResult<void> apply_observations_sequential(BuildState& s) {
  std::optional<std::pair<ApplyOrder, ExecError>> first;
  auto note = [&first](errors::ExecResult<void> r, ApplyOrder at) {
    if (r || (first && !(at < first->first))) return;
    first.emplace(at, std::move(r.error()));
  };
  for (std::size_t i = 0; i < s.observations.size(); ++i) {
    const ast::ObserveStmt& obs = s.observations[i];
    const std::uint32_t id = s.refs[i][0];
    if (const auto* e = obs.get_if<ast::ObserveStmt::Edge>()) {
      const graph::EdgeId edge(id);
      switch (e->mode) {
        case ast::EvidenceMode::Chosen:
          note(s.graph.observe_edge_chosen(edge), {ApplyOrder::kChoice, 0, {}, i});
          break;
        case ast::EvidenceMode::Unchosen:
          note(s.graph.observe_edge_unchosen(edge), {ApplyOrder::kChoice, 0, {}, i});
          break;
        case ast::EvidenceMode::ForcedChoice:
          note(s.graph.observe_edge_forced_choice(edge), {ApplyOrder::kChoice, 0, {}, i});
          break;
        case ast::EvidenceMode::Present:
        case ast::EvidenceMode::Absent:
          note(s.graph.observe_edge(edge, e->mode == ast::EvidenceMode::Present),
               {ApplyOrder::kPresence, id, {}, i});
          break;
      }
    } else if (const auto* w = obs.get_if<ast::ObserveStmt::EdgeWeight>()) {
      const ast::EdgeBeliefDecl& decl = s.index.model().edges[s.index.edge_decl(w->edge_type)];
      NIVOREL_ASSIGN_OR_RETURN(double tau, weight_observation_precision(decl, w->precision));
      note(s.graph.observe_edge_weight(graph::EdgeId(id), w->value, tau),
           {ApplyOrder::kWeight, id, {}, i});
    } else {
      const auto& a = obs.as<ast::ObserveStmt::Attribute>();
      const double tau =
          attribute_observation_precision(*s.index.node_decl(a.node.node_type), a.attr, a.precision);
      note(s.graph.observe_attr(graph::NodeId(id), a.attr, a.value, tau),
           {ApplyOrder::kAttribute, id, a.attr, i});
    }
  }
  if (first) return util::fail(std::move(first->second));
  return {};
}

}  // namespace nivorel::engine::evidence::detail
