/*
 * Computes existence probabilities and Dirichlet summaries from parameters floored at
 * EdgePosterior::kParamFloor, and builds competing groups with a lookup from destination to
 * category. Each reader floors every value and divides by floored_sum, so mean_probability,
 * mean_probabilities and entropy agree on the same probabilities. CompetingEdgeGroup::make checks
 * counts and hands off to the private constructor, which, like the table-only constructor, ends in
 * set_categories. Groups above kLinearLimit categories get a sorted index that get_category_index
 * searches, and smaller ones a backward scan; both resolve a repeated destination to its later
 * position.
 */
#include "core/engine/graph/posteriors.hpp"

#include <algorithm>
#include <cmath>

#include "core/engine/graph/group_table.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {
namespace {

// Beta and Dirichlet parameters are floored before use; fmax makes a NaN
// parameter count as the floor.
constexpr double kParamFloor = EdgePosterior::kParamFloor;

// The floored values summed in index order; each caller divides by this same sum.
double floored_sum(std::span<const double> c) {
  double sum = 0.0;
  for (double v : c) sum += std::fmax(v, kParamFloor);
  return sum;
}

}  // namespace

errors::ExecResult<double> EdgePosterior::mean_probability(
    const CompetingGroupTable& groups) const {
  // Beta edges need no group lookup; only competing edges read the table.
  if (const auto* ind = as_independent()) return beta_mean_probability(ind->alpha, ind->beta);
  const auto& comp = std::get<Competing>(value);
  const CompetingEdgeGroup* group = groups.find(comp.group);
  // An edge naming a group the table lacks is a broken invariant, hence Internal.
  if (!group) return errors::fail(errors::Internal, msg::kMissingGroup);
  auto c = group->posterior.concentrations();
  // A category outside its group cannot have a probability.
  if (comp.category >= c.size()) return errors::fail(errors::Validation, msg::kCategoryOutOfBounds);
  // Example: concentrations {2, 0, 3}, category 2: floored {2, 0.01, 3}, sum 5.01, result 3 / 5.01
  // ≈ 0.599.
  return std::fmax(c[comp.category], kParamFloor) / floored_sum(c);
}

errors::ExecResult<void> DirichletPosterior::check(std::span<const double> concentrations) {
  if (concentrations.empty()) return errors::fail(errors::Validation, msg::kDirichletEmpty);
  for (double v : concentrations) {
    // Written as !(v > 0) so NaN is refused along with zero and negatives; +infinity passes.
    if (!(v > 0.0)) return errors::fail(errors::Validation, msg::kDirichletNotPositive);
  }
  return {};
}

errors::ExecResult<DirichletPosterior> DirichletPosterior::make(
    std::span<const double> concentrations) {
  NIVOREL_TRY(check(concentrations));
  DirichletPosterior out;
  out.values_.append(concentrations.begin(), concentrations.end());
  return out;
}

errors::ExecResult<void> DirichletPosterior::observe_unchosen(std::size_t k) {
  if (k >= values_.size()) return errors::fail(errors::Validation, msg::kCategoryOutOfBounds);
  // Bounds are checked before size, so a bad k is reported as out of bounds even in a non-binary
  // group.
  if (values_.size() != 2) return errors::fail(errors::Validation, msg::kUnchosenNotBinary);
  // With two categories, 1 - k is the other one: k = 0 on {1, 1} gives {1, 2}.
  values_[1 - k] += 1.0;
  return {};
}

std::vector<double> DirichletPosterior::mean_probabilities() const {
  std::vector<double> p;
  // Empty values give an empty result, never a division by a zero sum.
  if (values_.empty()) return p;
  double sum = floored_sum(concentrations());
  p.reserve(values_.size());
  for (double v : values_) p.push_back(std::fmax(v, kParamFloor) / sum);
  return p;
}

double DirichletPosterior::entropy() const {
  // The mean probabilities as mean_probabilities() computes them.
  double sum = floored_sum(concentrations());
  // With no values, or every p at or below 1e-10, no term is subtracted and the result stays -0.0.
  double h = -0.0;
  for (double v : values_) {
    double p = std::fmax(v, kParamFloor) / sum;
    // p ln p tends to 0 as p does, so dropping tiny terms changes the sum by almost nothing.
    if (p > 1e-10) h -= p * std::log(p);
  }
  return h;
}

errors::ExecResult<CompetingEdgeGroup> CompetingEdgeGroup::make(CompetingGroupId id,
                                                                NodeId source_node,
                                                                std::string edge_type,
                                                                std::vector<NodeId> categories,
                                                                DirichletPosterior posterior) {
  return make(id, source_node, make_shared_str(std::move(edge_type)), categories,
              std::move(posterior));
}

errors::ExecResult<CompetingEdgeGroup> CompetingEdgeGroup::make(CompetingGroupId id,
                                                                NodeId source_node,
                                                                SharedStr edge_type,
                                                                std::span<const NodeId> categories,
                                                                DirichletPosterior posterior) {
  // The only check make adds; a count mismatch is reported as Internal, not Validation.
  if (categories.size() != posterior.size()) {
    return errors::fail(errors::Internal, msg::kCategoryCountMismatch);
  }
  return CompetingEdgeGroup(id, source_node, std::move(edge_type), categories,
                            std::move(posterior));
}

CompetingEdgeGroup::CompetingEdgeGroup(CompetingGroupId id, NodeId source_node,
                                       SharedStr edge_type, std::span<const NodeId> categories,
                                       DirichletPosterior posterior)
    : id(id),
      source_node(source_node),
      edge_type(std::move(edge_type)),
      posterior(std::move(posterior)) {
  set_categories(categories);
}

CompetingEdgeGroup::CompetingEdgeGroup(TableKey, CompetingGroupId id, NodeId source_node,
                                       SharedStr edge_type, std::span<const NodeId> categories,
                                       std::span<const double> concentrations)
    : id(id), source_node(source_node), edge_type(std::move(edge_type)) {
  // No checks here: the holder of the table key must pass equal counts and positive
  // concentrations, as make would require.
  posterior.values_.append(concentrations.begin(), concentrations.end());
  set_categories(categories);
}

void CompetingEdgeGroup::set_categories(std::span<const NodeId> categories) {
  categories_.append(categories.begin(), categories.end());
  if (categories.size() > kLinearLimit) {
    // Only groups of more than 16 categories allocate the index; the rest keep sorted_index_ null.
    SortedIndex& index = *(sorted_index_ = std::make_unique<SortedIndex>());
    index.reserve(categories.size());
    for (std::size_t k = 0; k < categories.size(); ++k) {
      index.emplace_back(categories[k], static_cast<std::uint32_t>(k));
    }
    // Stable by destination; for a destination listed twice keep the later
    // position, which is the last of its run.
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto last_of_run = std::unique(index.rbegin(), index.rend(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; });
    // Example: [5, 3, 5] sorts to (3,1) (5,0) (5,2); unique from the back keeps (5,2) and (3,1),
    // moved to the end, and erasing the front leaves (3,1) (5,2).
    index.erase(index.begin(), last_of_run.base());
  }
}

// The index is deep-copied so the copy owns its own; the edge_type text stays shared.
CompetingEdgeGroup::CompetingEdgeGroup(const CompetingEdgeGroup& other)
    : id(other.id),
      source_node(other.source_node),
      edge_type(other.edge_type),
      posterior(other.posterior),
      categories_(other.categories_),
      sorted_index_(other.sorted_index_ ? std::make_unique<SortedIndex>(*other.sorted_index_)
                                        : nullptr) {}

CompetingEdgeGroup& CompetingEdgeGroup::operator=(const CompetingEdgeGroup& other) {
  // Copies into a temporary and move-assigns it, so this object's index is replaced whole.
  if (this != &other) *this = CompetingEdgeGroup(other);
  return *this;
}

std::optional<std::size_t> CompetingEdgeGroup::get_category_index(NodeId destination) const {
  if (!sorted_index_) {
    // Scanning from the back returns the later position of a repeated destination, matching the
    // sorted index.
    for (std::size_t k = categories_.size(); k-- > 0;) {
      if (categories_[k] == destination) return k;
    }
    return std::nullopt;
  }
  const SortedIndex& index = *sorted_index_;
  auto it = std::lower_bound(index.begin(), index.end(), destination,
                             [](const auto& entry, NodeId d) { return entry.first < d; });
  if (it == index.end() || it->first != destination) return std::nullopt;
  return it->second;
}

}  // namespace nivorel::engine::graph
