// Creating an edge the first time an observation names it: an independent
// Beta edge, or one category of a competing group (the group made with its
// first edge), then the declared weight prior.
#include <algorithm>
#include <string>
#include <vector>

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

const graph::SharedStr& edge_type_text(BuildState& s, std::uint32_t decl) {
  if (s.edge_type_texts.size() <= decl) s.edge_type_texts.resize(s.index.model().edges.size());
  graph::SharedStr& text = s.edge_type_texts[decl];
  if (!text) text = graph::make_shared_str(s.index.model().edges[decl].edge_type);
  return text;
}

// The categories of a new group: the planned destinations of its (source,
// edge type), ascending; the destination alone when none were planned.
std::vector<graph::NodeId> planned_categories(const BuildState& s, GroupKey key, graph::NodeId dst) {
  auto lo = std::lower_bound(s.planned.begin(), s.planned.end(), PlannedDestination{key, 0});
  auto hi = std::upper_bound(lo, s.planned.end(), PlannedDestination{key, kNone});
  std::vector<graph::NodeId> categories;
  categories.reserve(static_cast<std::size_t>(hi - lo));
  for (auto it = lo; it != hi; ++it) categories.emplace_back(it->dst);
  if (categories.empty()) categories.push_back(dst);
  return categories;
}

errors::ExecResult<graph::DirichletPosterior> group_prior(const ast::CategoricalPrior& prior,
                                                          std::size_t k) {
  std::vector<double> concentrations;
  if (const auto* uniform = prior.get_if<ast::CategoricalPrior::Uniform>()) {
    concentrations.assign(k, uniform->pseudo_count / static_cast<double>(k));
  } else {
    const auto& given = prior.as<ast::CategoricalPrior::Explicit>().concentrations;
    if (given.size() != k) {
      return errors::fail(errors::Validation, msg::kExplicitPriorLength, given.size(), k);
    }
    concentrations = given;  // the i-th value for the i-th smallest destination
  }
  return graph::DirichletPosterior::make(concentrations);
}

// The posterior of a new competing edge: its category of the group of
// (source, edge type), the group made with its first edge.
errors::ExecResult<graph::EdgePosterior> competing_posterior(BuildState& s, std::uint32_t decl,
                                                        const ast::PosteriorType::Categorical& cat,
                                                        graph::NodeId src, graph::NodeId dst) {
  const std::string& edge_type = s.index.model().edges[decl].edge_type;
  if (cat.group_by != "source") {
    return errors::fail(errors::Validation, msg::kGroupByUnsupported, cat.group_by);
  }
  const GroupKey key{src.value, decl};
  const graph::CompetingGroupId gid(s.groups.insert(key).first);
  graph::CompetingGroupTable& table = s.graph.competing_groups_mut();
  std::size_t category = 0;
  if (const graph::CompetingEdgeGroup* existing = table.find(gid)) {
    const auto found = existing->get_category_index(dst);
    if (!found) {
      return errors::fail(errors::Validation, msg::kDynamicCategory,
                          edge_type, graph::debug_text(dst));
    }
    category = *found;
  } else {
    std::vector<graph::NodeId> categories = planned_categories(s, key, dst);
    if (!std::binary_search(categories.begin(), categories.end(), dst)) {
      return errors::fail(errors::Internal, msg::kNotInPlannedCategories,
                          graph::debug_text(dst), edge_type);
    }
    NIVOREL_ASSIGN_OR_RETURN(graph::DirichletPosterior posterior,
                             group_prior(cat.prior, categories.size()));
    NIVOREL_ASSIGN_OR_RETURN(graph::CompetingEdgeGroup group,
                             graph::CompetingEdgeGroup::make(gid, src, edge_type,
                                                             std::move(categories),
                                                             std::move(posterior)));
    const auto found = group.get_category_index(dst);
    if (!found) {
      return errors::fail(errors::Internal, msg::kNotInNewGroup, graph::debug_text(dst), edge_type);
    }
    category = *found;
    table.insert_or_assign(std::move(group));
  }
  return graph::EdgePosterior::competing(gid, category);
}

}  // namespace

errors::ExecResult<graph::EdgeId> create_edge_with_posterior(BuildState& s, std::uint32_t decl_pos,
                                                             graph::NodeId src, graph::NodeId dst) {
  const ast::EdgeBeliefDecl& decl = s.index.model().edges[decl_pos];
  // Observations of one (source, destination, type) share one edge.
  if (s.edge_type_syms.size() <= decl_pos) {
    s.edge_type_syms.resize(s.index.model().edges.size(), graph::BeliefGraphInner::kNoSym);
  }
  graph::Sym& type_sym = s.edge_type_syms[decl_pos];
  std::size_t free_slot = 0;
  const std::uint32_t known = s.edges.find(s.graph, src, dst, type_sym, &free_slot);
  if (known != kNone) return graph::EdgeId(known);
  if (!s.index.schema_has_edge(decl.edge_type)) {
    return errors::fail(errors::Validation, msg::kEdgeTypeNotInSchema, decl.edge_type);
  }
  std::optional<graph::EdgePosterior> posterior;
  switch (decl.exist.kind()) {
    case ast::PosteriorKind::Gaussian:
      return errors::fail(errors::Validation, msg::kEdgePosteriorUnsupported,
                          ast::debug_string(decl.exist));
    case ast::PosteriorKind::Bernoulli: {
      const auto& params = decl.exist.as<ast::PosteriorType::Bernoulli>().params;
      const double p = param_or(params, "prior", 0.5);
      const double c = param_or(params, "pseudo_count", 2.0);
      posterior = graph::EdgePosterior::independent(p * c, (1.0 - p) * c);
      break;
    }
    case ast::PosteriorKind::Categorical: {
      NIVOREL_ASSIGN_OR_RETURN(
          posterior, competing_posterior(s, decl_pos,
                                         decl.exist.as<ast::PosteriorType::Categorical>(), src, dst));
      break;
    }
  }
  NIVOREL_ASSIGN_OR_RETURN(auto weight, edge_weight_prior_from_decl(decl));
  std::optional<graph::GaussianPosterior> weight_prior;
  if (weight) weight_prior = graph::GaussianPosterior{weight->first, weight->second};
  // The edge goes straight into the graph with its weight prior: no log
  // entry and no second compaction per edge.
  NIVOREL_ASSIGN_OR_RETURN(const graph::EdgeId id,
                           s.graph.put_new_edge(src, dst, edge_type_text(s, decl_pos), *posterior,
                                                weight_prior));
  s.edges.insert(free_slot, src, dst, id);
  if (type_sym == graph::BeliefGraphInner::kNoSym) {
    type_sym = s.graph.base().stored_edge_at(id.value).type();
  }
  return id;
}

}  // namespace detail
}  // namespace nivorel::engine::evidence
