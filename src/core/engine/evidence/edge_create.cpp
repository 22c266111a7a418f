// Creating an edge the first time an observation names it: an independent
// Beta edge, or one category of a competing group (the group made with its
// first edge), then the declared weight prior.
#include <span>
#include <string>
#include <vector>

#include "util/small_vector.hpp"

#include "core/engine/evidence/build_graph_from_evidence.hpp"
#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::evidence {

errors::ExecResult<std::optional<std::pair<double, double>>> edge_weight_prior_from_decl(
    const ast::EdgeBeliefDecl& decl) {
  if (!decl.weight) return std::optional<std::pair<double, double>>{};
  const auto* gaussian = decl.weight->get_if<ast::PosteriorType::Gaussian>();
  if (!gaussian) {
    return errors::fail(errors::Validation, msg::kWeightNotGaussian,
                        decl.edge_type, ast::debug_string(*decl.weight));
  }
  return std::optional{std::pair{detail::param_or(gaussian->params, "prior_mean", 0.0),
                                 detail::param_or(gaussian->params, "prior_precision", 0.01)}};
}

namespace detail {
namespace {

// The concentrations of a new group's prior over k categories, written to
// `out`: the given ones, or k equal shares of the pseudo count (written to
// `uniform`). Written through `out`, which the caller hands on by
// reference: returned inside a result, the span was stored in parts and
// copied whole, a store-forwarding stall per group.
errors::ExecResult<void> group_prior(const ast::CategoricalPrior& prior, std::size_t k,
                                     util::SmallVector<double, 8>& uniform,
                                     std::span<const double>& out) {
  if (const auto* u = prior.get_if<ast::CategoricalPrior::Uniform>()) {
    const double each = u->pseudo_count / static_cast<double>(k);
    for (std::size_t i = 0; i < k; ++i) uniform.push_back(each);
    out = std::span<const double>(uniform.data(), uniform.size());
    return {};
  }
  const auto& given = prior.as<ast::CategoricalPrior::Explicit>().concentrations;
  if (given.size() != k) {
    return errors::fail(errors::Validation, msg::kExplicitPriorLength, given.size(), k);
  }
  out = std::span<const double>(given);  // the i-th value for the i-th smallest destination
  return {};
}

// The posterior of a new competing edge: its category of the group of
// (source, edge type), the group made with its first edge from the pair's
// planned destinations (`pair`, which holds the edge's own entry,
// `entry`). Written through `out`: returned inside a result, the posterior
// was stored in parts and read back whole, a store-forwarding stall on
// every new edge.
errors::ExecResult<void> competing_posterior(BuildState& s, std::uint32_t decl,
                                             const ast::PosteriorType::Categorical& cat,
                                             graph::NodeId src, std::span<EdgeIndex::Entry> pair,
                                             const EdgeIndex::Entry& entry,
                                             graph::EdgePosterior& out) {
  const graph::CompetingGroupId gid(s.edges.group_number(pair.front()));
  graph::CompetingGroupTable& table = s.graph.competing_groups_mut();
  std::size_t category = 0;
  if (const graph::CompetingEdgeGroup* existing = table.find(gid)) {
    const graph::NodeId dst(entry.dst);
    const auto found = existing->get_category_index(dst);
    if (!found) {
      return errors::fail(errors::Validation, msg::kDynamicCategory,
                          s.index.model().edges[decl].edge_type, graph::debug_text(dst));
    }
    category = *found;
  } else {
    // The planned destinations, ascending and unique: the category of a
    // destination is its entry's position in the pair.
    util::SmallVector<graph::NodeId, 8> categories;
    for (const EdgeIndex::Entry& e : pair) categories.push_back(graph::NodeId(e.dst));
    category = static_cast<std::size_t>(&entry - pair.data());
    util::SmallVector<double, 8> uniform;
    std::span<const double> concentrations;
    NIVOREL_TRY(group_prior(cat.prior, categories.size(), uniform, concentrations));
    NIVOREL_TRY(table.emplace(gid, src, s.edge_decl_plans[decl].text,
                              {categories.data(), categories.size()}, concentrations));
  }
  out.value.emplace<graph::EdgePosterior::Competing>(gid, category);
  return {};
}

// The checks and priors every new edge of a declaration shares, in the
// order a new edge meets them before its posterior is made: the type in the
// schema, then an existence belief that can make edges.
errors::ExecResult<void> plan_edge_decl(BuildState& s, const ast::EdgeBeliefDecl& decl,
                                        EdgeDeclPlan& plan) {
  if (!s.index.schema_has_edge(decl.edge_type)) {
    return errors::fail(errors::Validation, msg::kEdgeTypeNotInSchema, decl.edge_type);
  }
  switch (decl.exist.kind()) {
    case ast::PosteriorKind::Gaussian:
      return errors::fail(errors::Validation, msg::kEdgePosteriorUnsupported,
                          ast::debug_string(decl.exist));
    case ast::PosteriorKind::Bernoulli: {
      const auto& params = decl.exist.as<ast::PosteriorType::Bernoulli>().params;
      const double p = param_or(params, "prior", 0.5);
      const double c = param_or(params, "pseudo_count", 2.0);
      plan.alpha = p * c;
      plan.beta = (1.0 - p) * c;
      break;
    }
    case ast::PosteriorKind::Categorical: {
      // Checked here, once, rather than at each new edge: the first new
      // edge meets it at the same point either way (right after these
      // checks), and its failure ends the build.
      const auto& cat = decl.exist.as<ast::PosteriorType::Categorical>();
      if (cat.group_by != "source") {
        return errors::fail(errors::Validation, msg::kGroupByUnsupported, cat.group_by);
      }
      break;
    }
  }
  plan.text = graph::make_shared_str(decl.edge_type);
  plan.sym = s.graph.intern(plan.text);
  return {};
}

}  // namespace

errors::ExecResult<graph::EdgeId> create_edge_with_posterior(BuildState& s, std::uint32_t decl_pos,
                                                             graph::NodeId src, graph::NodeId dst) {
  const ast::EdgeBeliefDecl& decl = s.index.model().edges[decl_pos];
  if (s.edge_decl_plans.size() <= decl_pos) s.edge_decl_plans.resize(s.index.model().edges.size());
  EdgeDeclPlan& plan = s.edge_decl_plans[decl_pos];
  // Observations of one (source, destination, type) share one edge.
  EdgeIndex::Entry* entry = s.edges.find(src, decl_pos, dst);
  if (!entry) {
    return errors::fail(errors::Internal, msg::kEdgeNotPlanned, decl.edge_type,
                        graph::debug_text(src), graph::debug_text(dst));
  }
  if (entry->id != kNone) return graph::EdgeId(entry->id);
  if (!plan.text) NIVOREL_TRY(plan_edge_decl(s, decl, plan));
  graph::EdgePosterior posterior = graph::EdgePosterior::independent(plan.alpha, plan.beta);
  if (const auto* cat = decl.exist.get_if<ast::PosteriorType::Categorical>()) {
    NIVOREL_TRY(competing_posterior(s, decl_pos, *cat, src, s.edges.pair_of(src, entry), *entry,
                                    posterior));
  }
  if (!plan.ready) {
    // The weight prior is read once the type's first posterior is made.
    NIVOREL_ASSIGN_OR_RETURN(auto weight, edge_weight_prior_from_decl(decl));
    if (weight) plan.weight_prior = graph::GaussianPosterior{weight->first, weight->second};
    plan.ready = true;
  }
  // The edge goes straight into the graph with its weight prior: no log
  // entry and no second compaction per edge.
  NIVOREL_ASSIGN_OR_RETURN(const graph::EdgeId id,
                           s.graph.put_new_edge(src, dst, plan.sym, posterior, plan.weight_prior));
  entry->id = id.value;
  return id;
}

}  // namespace detail
}  // namespace nivorel::engine::evidence
