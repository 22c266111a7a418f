// Steps 4 and 5 of a build: every observation resolved to graph ids in
// evidence order (creating edges and groups as they are first met), then
// applied as Bayesian updates.
#include <algorithm>
#include <cstddef>
#include <vector>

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

errors::ExecResult<graph::EdgeId> resolve_edge(BuildState& s, const std::string& edge_type,
                                               const ast::NodeRef& src, const ast::NodeRef& dst) {
  const auto src_id = node_of(s, src);
  if (!src_id) {
    return util::fail(ExecError::internal(
        util::format(messages::kMissingSourceNode, src.node_type, src.label)));
  }
  const auto dst_id = node_of(s, dst);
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

errors::ExecResult<graph::NodeId> resolve_attribute(const BuildState& s,
                                                    const ast::ObserveStmt::Attribute& o) {
  const auto node = node_of(s, o.node);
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
  s.ids.resize(s.observations.size());
  s.updates.resize(s.observations.size());
  for (std::size_t i = 0; i < s.observations.size(); ++i) {
    const ast::ObserveStmt& obs = s.observations[i];
    if (const auto* e = obs.get_if<ast::ObserveStmt::Edge>()) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, e->edge_type, e->src, e->dst));
      s.ids[i] = id.value;
      s.updates[i] = static_cast<Update>(e->mode);
    } else if (const auto* w = obs.get_if<ast::ObserveStmt::EdgeWeight>()) {
      NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId id, resolve_edge(s, w->edge_type, w->src, w->dst));
      const ast::EdgeBeliefDecl& decl = s.index.model().edges[s.index.edge_decl(w->edge_type)];
      NIVOREL_TRY(weight_observation_precision(decl, w->precision));
      s.ids[i] = id.value;
      s.updates[i] = Update::Weight;
    } else {
      NIVOREL_ASSIGN_OR_RETURN(graph::NodeId id,
                               resolve_attribute(s, obs.as<ast::ObserveStmt::Attribute>()));
      s.ids[i] = id.value;
      s.updates[i] = Update::Attribute;
    }
  }
  return {};
}

namespace {

// Counting sort of observation numbers by a dense key: `start` holds, once
// filled, where each key's run begins; place() then appends in evidence
// order, so every run keeps evidence order. After the last place(),
// start[k] is where run k ends.
class Buckets {
 public:
  explicit Buckets(std::size_t keys) : start_(keys + 1, 0) {}
  void count(std::uint32_t key) { ++start_[key + 1]; }
  // Turns counts into run starts, beginning at `offset`; returns the end.
  std::size_t lay_out(std::size_t offset) {
    offset_ = offset;
    start_[0] = static_cast<std::uint32_t>(offset);
    for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    return start_.back();
  }
  void place(std::vector<std::uint32_t>& order, std::uint32_t key, std::uint32_t obs) {
    order[start_[key]++] = obs;
  }
  // f(key, first, last) for every non-empty run, keys ascending.
  template <class F>
  errors::ExecResult<void> for_each_run(F&& f) const {
    std::size_t begin = offset_;
    for (std::size_t k = 0; k + 1 < start_.size(); ++k) {
      const std::size_t end = start_[k];
      if (end > begin) NIVOREL_TRY(f(static_cast<std::uint32_t>(k), begin, end));
      begin = end;
    }
    return {};
  }

 private:
  std::vector<std::uint32_t> start_;
  std::size_t offset_ = 0;
};

// Reads of observations in group order jump around the evidence; asking
// for each one's cache lines a few reads ahead hides most of the wait.
constexpr std::size_t kPrefetchDistance = 8;
void prefetch(const ast::ObserveStmt& obs) {
  const char* bytes = reinterpret_cast<const char*>(&obs);
  for (std::size_t offset = 0; offset < sizeof(ast::ObserveStmt); offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}
void prefetch_ahead(const BuildState& s, const std::vector<std::uint32_t>& order, std::size_t k,
                    std::size_t end) {
  if (k + kPrefetchDistance < end) prefetch(s.observations[order[k + kPrefetchDistance]]);
}

using Order = std::vector<std::uint32_t>;
using Run = errors::ExecResult<void>;

Run apply_presence(BuildState& s, const Buckets& runs, const Order& order) {
  return runs.for_each_run([&](std::uint32_t edge, std::size_t b, std::size_t e) -> Run {
    // Entries of presence runs hold the present flag itself.
    for (std::size_t k = b; k < e; ++k) {
      NIVOREL_TRY(s.graph.observe_edge(graph::EdgeId(edge), order[k] != 0));
    }
    return {};
  });
}

Run apply_weights(BuildState& s, const Buckets& runs, const Order& order) {
  return runs.for_each_run([&](std::uint32_t edge, std::size_t b, std::size_t e) -> Run {
    for (std::size_t k = b; k < e; ++k) {
      prefetch_ahead(s, order, k, e);
      const auto& w = s.observations[order[k]].as<ast::ObserveStmt::EdgeWeight>();
      const ast::EdgeBeliefDecl& decl = s.index.model().edges[s.index.edge_decl(w.edge_type)];
      NIVOREL_ASSIGN_OR_RETURN(double tau, weight_observation_precision(decl, w.precision));
      NIVOREL_TRY(s.graph.observe_edge_weight(graph::EdgeId(edge), w.value, tau));
    }
    return {};
  });
}

constexpr std::size_t kShortRun = 24;

Run apply_attributes(BuildState& s, const Buckets& runs, Order& order) {
  auto attr_of = [&s](std::uint32_t obs) -> std::string_view {
    return s.observations[obs].as<ast::ObserveStmt::Attribute>().attr;
  };
  return runs.for_each_run([&](std::uint32_t node, std::size_t b, std::size_t e) -> Run {
    // By attribute name, byte-wise; evidence order among equal names. Most
    // runs are short (one node's observations): an insertion sort, stable
    // and without a buffer; long runs take a stable merge sort.
    auto by_name = [&](std::uint32_t x, std::uint32_t y) { return attr_of(x) < attr_of(y); };
    for (std::size_t k = b; k < e && k < b + kShortRun; ++k) prefetch(s.observations[order[k]]);
    if (e - b > kShortRun) {
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(b),
                       order.begin() + static_cast<std::ptrdiff_t>(e), by_name);
    } else {
      for (std::size_t k = b + 1; k < e; ++k) {
        const std::uint32_t moving = order[k];
        std::size_t j = k;
        for (; j > b && by_name(moving, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = moving;
      }
    }
    for (std::size_t k = b; k < e; ++k) {
      prefetch_ahead(s, order, k, e);
      const auto& a = s.observations[order[k]].as<ast::ObserveStmt::Attribute>();
      const double tau = attribute_observation_precision(*s.index.node_decl(a.node.node_type),
                                                         a.attr, a.precision);
      NIVOREL_TRY(s.graph.observe_attr(graph::NodeId(node), a.attr, a.value, tau));
    }
    return {};
  });
}

}  // namespace

// Order of application: the choices in evidence order; then presence and
// absence grouped by edge, edges ascending; then weights grouped by edge,
// edges ascending; then attribute values grouped by (node, attribute name),
// ascending; evidence order within every group. The first failing update
// ends the build. Grouping by id also walks the graph's storage in order.
errors::ExecResult<void> apply_observations_sequential(BuildState& s) {
  // Lookups are done; their memory goes back before the groups are laid out.
  s.nodes.release();
  s.edges.release();
  std::vector<PlannedDestination>().swap(s.planned);

  const std::size_t n = s.observations.size();
  Buckets presence(s.edge_count);
  Buckets weights(s.edge_count);
  Buckets attributes(s.node_ids.size());
  auto bucket_of = [&](Update u) -> Buckets& {
    if (u == Update::Weight) return weights;
    return u == Update::Attribute ? attributes : presence;
  };
  auto is_choice = [](Update u) {
    return u == Update::Chosen || u == Update::Unchosen || u == Update::ForcedChoice;
  };
  // Choices go first, in evidence order, while the others are counted.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = s.ids[i];
    const Update u = s.updates[i];
    if (!is_choice(u)) {
      bucket_of(u).count(id);
      continue;
    }
    const graph::EdgeId edge(id);
    NIVOREL_TRY(u == Update::Chosen     ? s.graph.observe_edge_chosen(edge)
                : u == Update::Unchosen ? s.graph.observe_edge_unchosen(edge)
                                        : s.graph.observe_edge_forced_choice(edge));
  }
  const std::size_t presence_end = presence.lay_out(0);
  const std::size_t weights_end = weights.lay_out(presence_end);
  Order order(attributes.lay_out(weights_end));
  for (std::size_t i = 0; i < n; ++i) {
    const Update u = s.updates[i];
    if (is_choice(u)) continue;
    const std::uint32_t entry = u == Update::Present   ? 1
                                : u == Update::Absent  ? 0
                                                       : static_cast<std::uint32_t>(i);
    bucket_of(u).place(order, s.ids[i], entry);
  }
  std::vector<std::uint32_t>().swap(s.ids);
  std::vector<Update>().swap(s.updates);

  NIVOREL_TRY(apply_presence(s, presence, order));
  NIVOREL_TRY(apply_weights(s, weights, order));
  return apply_attributes(s, attributes, order);
}

}  // namespace nivorel::engine::evidence::detail
