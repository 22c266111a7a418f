// Steps 4 and 5 of a build: every observation resolved to graph ids in
// evidence order (creating edges and groups as they are first met) and
// applied as a Bayesian update.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <tuple>
#include <utility>

#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::evidence::detail {

using errors::ExecError;

errors::ExecResult<double> weight_observation_precision(const ast::EdgeBeliefDecl& decl,
                                                        std::optional<double> own) {
  if (own) return *own;
  if (!decl.weight) {
    return errors::fail(errors::Validation, msg::kNoWeightPosterior, decl.edge_type);
  }
  const auto* gaussian = decl.weight->get_if<ast::PosteriorType::Gaussian>();
  if (!gaussian) {
    return errors::fail(errors::Validation, msg::kWeightNotGaussian,
                        decl.edge_type, ast::debug_string(*decl.weight));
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
                                               std::string_view edge_type) {
  const auto ends = edge_ends(s, i);
  if (!ends) return missing_end(s, i);
  const std::uint32_t decl = s.edge_decl(i);
  if (decl == kNone) {
    return errors::fail(errors::Validation, msg::kEdgeTypeNotInModel,
                        edge_type, s.index.model().name);
  }
  return create_edge_with_posterior(s, decl, ends->first, ends->second);
}

// What the observations of one (node type, attribute) share: the checks
// of its declaration passed, the precision of an observation that gives
// none, and the attribute's name as the graph knows it.
struct AttrTarget {
  std::string_view type;
  std::string_view attr;
  double precision;
  graph::BeliefGraph::AttrRef ref;
  // Where the last node's list held the attribute (owned_attr's hint).
  mutable std::uint32_t hint = 0;
};

// The targets met so far; evidence names few (node type, attribute)
// pairs, so they are searched in order, the one found last first
// (evidence mostly names one attribute many times in a row).
class AttrTargets {
 public:
  errors::ExecResult<const AttrTarget*> find(const BuildState& s, std::string_view type,
                                             std::string_view attr) {
    if (last_ && same_text(last_->attr, attr) && same_text(last_->type, type)) return last_;
    return find_other(s, type, attr);
  }

 private:
  [[gnu::noinline]] errors::ExecResult<const AttrTarget*> find_other(const BuildState& s,
                                                                    std::string_view type,
                                                                    std::string_view attr) {
    for (const AttrTarget& t : targets_) {
      if (same_text(t.type, type) && same_text(t.attr, attr)) return last_ = &t;
    }
    const ast::NodeBeliefDecl* decl = s.index.node_decl(type);
    if (!decl) {
      return errors::fail(errors::Validation, msg::kNodeTypeNotInModel,
                          type, s.index.model().name);
    }
    if (!find_attr(*decl, attr)) {
      return errors::fail(errors::Validation, msg::kAttrNotInModel, attr, type);
    }
    // Every node exists by now, so the name is in the graph if any node
    // carries the attribute.
    targets_.push_back(AttrTarget{type, attr,
                                  attribute_observation_precision(*decl, attr, std::nullopt),
                                  s.graph.attr_ref(attr)});
    return last_ = &targets_.back();
  }

  std::deque<AttrTarget> targets_;
  const AttrTarget* last_ = nullptr;
};

}  // namespace

double attribute_observation_precision(const ast::NodeBeliefDecl& decl, std::string_view attr,
                                       std::optional<double> own) {
  if (own) return *own;
  const ast::PosteriorType* posterior = find_attr(decl, attr);
  const auto* gaussian = posterior ? posterior->get_if<ast::PosteriorType::Gaussian>() : nullptr;
  return gaussian ? param_or(gaussian->params, "observation_precision", 1.0) : 1.0;
}

namespace {

// Where an update stands in the order of application: the choices in
// evidence order; then presence and absence by edge id; then weights by edge
// id; then attribute values by node id and attribute name (byte-wise); in
// evidence order within each.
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

// The failure that comes first in the order of application.
class FirstFailure {
 public:
  // `at()` gives the update's place in the order. It is called only for a
  // failure: built before the test, the place was stored in parts and read
  // back whole for every update, a store-forwarding stall.
  template <class At>
  void note(errors::ExecResult<void>&& result, At&& at) {
    if (result) [[likely]] return;
    note_failure(std::move(result.error()), at());
  }
  [[gnu::noinline]] void note_failure(ExecError&& error, const ApplyOrder& at) {
    if (first_ && !(at < first_->first)) return;
    first_.emplace(at, std::move(error));
  }
  errors::ExecResult<void> result() && {
    if (first_) return util::fail(std::move(first_->second));
    return {};
  }

 private:
  std::optional<std::pair<ApplyOrder, ExecError>> first_;
};

// What the walk below reads at random for observations [first, last): where
// the planned edges of an edge's source begin, an attribute value's node
// beliefs. They are fetched a chunk ahead, a whole chunk at once: fetched
// one per observation, each fetch waited for its address translation (the
// tables span far more pages than the TLB holds) before the walk went on,
// and the misses followed one another; a chunk's translations and misses
// overlap.
constexpr std::size_t kFetchChunk = 16;
void fetch_ahead(const BuildState& s, std::size_t first, std::size_t last) {
  const graph::BeliefGraphInner& base = s.graph.base();
  for (std::size_t k = first; k < last; ++k) {
    const std::uint32_t src = s.refs[2 * k];
    const std::uint32_t dst = s.refs[2 * k + 1];
    if (dst != kNone) {
      s.edges.prefetch(graph::NodeId(src));
    } else if (src != kNone) {
      // Node ids are positions in a build.
      base.prefetch_node(src);
      base.prefetch_node_attrs(src);
    }
  }
}

// The second step for edges: their sources' entries in the edge index, for
// the chunk whose sources' places fetch_ahead fetched a chunk before.
void fetch_edges(const BuildState& s, std::size_t first, std::size_t last) {
  for (std::size_t k = first; k < last; ++k) {
    if (s.refs[2 * k + 1] != kNone) s.edges.prefetch_entries(graph::NodeId(s.refs[2 * k]));
  }
}

}  // namespace

// Steps 4 and 5 in one walk of the evidence. Each observation is resolved
// (its edge, and its group, created when first named), and its update is
// made at once; a failure to resolve ends the build there, so it comes
// before any failure of an update.
//
// Updates are meant to be applied in the order ApplyOrder gives. Applying
// them in evidence order instead gives the same graph and the same first
// failure: every update changes only the belief of its own item (one
// attribute, one independent edge, one edge weight, or one competing group,
// which only choices touch) and each item still sees its own updates in
// evidence order; whether an update fails depends only on what the build
// made before that observation was reached (the kind of its edge, its group
// and the group's size, the declared weight belief, the node's attributes,
// the observation's own precision), never on an earlier update; and a
// failing update changes nothing. Remembering the failure that comes first
// in the order of application therefore reports exactly what applying in
// that order would, without holding the observations in groups: a build
// keeps no table per observation, only per node and per edge.
errors::ExecResult<void> resolve_and_apply_observations(BuildState& s) {
  FirstFailure failure;
  AttrTargets attrs;
  run_limits::Poller poll;
  const std::size_t n = s.observations.size();
  for (std::size_t i = 0; i < n; ++i) {
    NIVOREL_TRY(poll());
    s.observations.prefetch(i + kFetchChunk);
    if (i % kFetchChunk == 0) {
      fetch_ahead(s, i + kFetchChunk, std::min(n, i + 2 * kFetchChunk));
      fetch_edges(s, i, std::min(n, i + kFetchChunk));
    }
    const ObservationFields obs = s.observations[i];
    if (obs.kind == ast::ObserveKind::Edge) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, i, obs.text));
      const auto choice = [i] { return ApplyOrder{ApplyOrder::kChoice, 0, {}, i}; };
      switch (obs.mode) {
        case ast::EvidenceMode::Chosen:
          failure.note(s.graph.observe_edge_chosen(id), choice);
          break;
        case ast::EvidenceMode::Unchosen:
          failure.note(s.graph.observe_edge_unchosen(id), choice);
          break;
        case ast::EvidenceMode::ForcedChoice:
          failure.note(s.graph.observe_edge_forced_choice(id), choice);
          break;
        case ast::EvidenceMode::Present:
        case ast::EvidenceMode::Absent:
          failure.note(s.graph.observe_edge_in_place(id, obs.mode == ast::EvidenceMode::Present),
                       [&] { return ApplyOrder{ApplyOrder::kPresence, id.value, {}, i}; });
          break;
      }
    } else if (obs.kind == ast::ObserveKind::EdgeWeight) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, i, obs.text));
      const ast::EdgeBeliefDecl& decl = s.index.model().edges[s.index.edge_decl(obs.text)];
      NIVOREL_ASSIGN_OR_RETURN(double tau, weight_observation_precision(decl, obs.precision));
      failure.note(s.graph.observe_edge_weight(id, obs.value, tau),
                   [&] { return ApplyOrder{ApplyOrder::kWeight, id.value, {}, i}; });
    } else {
      const auto node = node_of(s, i, 0);
      if (!node) {
        const NodeName name = s.observations.node(i, 0);
        return errors::fail(errors::Internal, msg::kMissingNode, name.type, name.label);
      }
      NIVOREL_ASSIGN_OR_RETURN(const AttrTarget* target, attrs.find(s, obs.node_type, obs.text));
      const double tau = obs.precision ? *obs.precision : target->precision;
      const graph::AttrUpdate update = graph::AttrUpdate::observe(obs.value, tau);
      // The belief is changed where it is stored when the graph hands it
      // out (owned_attr, which changes it as update_attr_in_place does):
      // without the lookups of the node and the name per update. Otherwise
      // update_attr_in_place makes it or fails.
      graph::GaussianPosterior* belief = s.graph.owned_attr(
          s.graph.base().node_position(*node), target->ref, target->hint);
      if (belief) {
        *belief = update.apply(*belief);
      } else {
        failure.note(s.graph.update_attr_in_place(*node, target->ref, update),
                     [&] { return ApplyOrder{ApplyOrder::kAttribute, node->value, obs.text, i}; });
      }
    }
  }
  return std::move(failure).result();
}

}  // namespace nivorel::engine::evidence::detail
