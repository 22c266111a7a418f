/*
 * Builds dense per-id columns from the base store for fast lookup: AttrColumn holds one
 * attribute's Gaussian posterior per node id with a Present, Absent or Unknown state, and
 * EdgeProbColumn holds the mean existence probability of edges of the wanted types with a known
 * flag. Both size their arrays from the largest stored id, capped at kDenseSlack past the record
 * count, so larger ids get no slot. Pending deltas are then applied: touched node attributes are
 * read again through the graph, while touched edges are only marked not known, leaving them to the
 * graph.
 */
#include "core/engine/rule_exec/pass_columns.hpp"

#include <algorithm>

namespace nivorel::engine::rule_exec {
namespace {

using graph::GraphDelta;

// Ids beyond this many slots past the record count are left to the graph.
constexpr std::size_t kDenseSlack = 65536;

// Example: three records with ids 0, 5 and 70000 give min(70001, 3 + 65536) = 65539 slots, so id
// 70000 has none; no records give 0 slots.
template <class IdAt>
std::size_t dense_size(std::size_t count, IdAt id_at) {
  std::uint32_t max_id = 0;
  for (std::size_t i = 0; i < count; ++i) max_id = std::max(max_id, id_at(i));
  return count == 0 ? 0 : std::min<std::size_t>(std::size_t{max_id} + 1, count + kDenseSlack);
}

}  // namespace

AttrColumn::AttrColumn(const graph::BeliefGraph& g, std::string_view attr) {
  const graph::BeliefGraphInner& base = g.base();
  const std::size_t n = base.node_count();
  const std::size_t size =
      dense_size(n, [&](std::size_t i) { return base.node_at(i).id().value; });
  values_.resize(size);
  // Slots whose id has no stored node stay Unknown.
  state_.assign(size, static_cast<std::uint8_t>(State::Unknown));
  const std::optional<graph::Sym> sym = base.strings().find(attr);
  for (std::size_t i = 0; i < n; ++i) {
    const graph::NodeId id = base.node_at(i).id();
    if (id.value >= size) continue;
    const graph::GaussianPosterior* p =
        sym ? base.stored_attr(static_cast<std::uint32_t>(i), *sym) : nullptr;
    if (p != nullptr) {
      values_[id.value] = *p;
      state_[id.value] = static_cast<std::uint8_t>(State::Present);
    } else {
      state_[id.value] = static_cast<std::uint8_t>(State::Absent);
    }
  }
  // Nodes a pending change touches read as the graph reads them.
  for (const GraphDelta& d : g.deltas()) {
    graph::NodeId id;
    if (const auto* ins = d.get_if<GraphDelta::NodeInsert>()) {
      id = ins->id;
    } else if (const auto* na = d.get_if<GraphDelta::NodeAttr>()) {
      id = na->node;
    } else {
      continue;
    }
    if (id.value < size) set(id, g.get_node_attr_with_deltas(id, attr));
  }
}

void AttrColumn::set(graph::NodeId id, const std::optional<graph::GaussianPosterior>& value) {
  if (value) values_[id.value] = *value;
  state_[id.value] = static_cast<std::uint8_t>(value ? State::Present : State::Absent);
}

EdgeProbColumn::EdgeProbColumn(const graph::BeliefGraph& g, std::span<const std::string_view> types) {
  const graph::BeliefGraphInner& base = g.base();
  const std::size_t m = base.edge_count();
  const std::size_t size =
      dense_size(m, [&](std::size_t i) { return base.stored_edge_at(i).id.value; });
  values_.resize(size);
  known_.assign(size, 0);
  // wanted is indexed by symbol; a type name missing from the string table marks nothing, so its
  // edges stay not known.
  std::vector<std::uint8_t> wanted(base.strings().size(), 0);
  for (std::string_view t : types) {
    if (auto sym = base.strings().find(t)) wanted[*sym] = 1;
  }
  const graph::CompetingGroupTable& groups = base.competing_groups();
  for (std::size_t i = 0; i < m; ++i) {
    const graph::StoredEdge& e = base.stored_edge_at(i);
    if (!wanted[e.type()] || e.id.value >= size) continue;
    errors::ExecResult<double> p = e.posterior().mean_probability(groups);
    if (!p) continue;  // the graph reports the failure
    values_[e.id.value] = *p;
    known_[e.id.value] = 1;
  }
  // Edges a pending change touches are left to the graph.
  for (const GraphDelta& d : g.deltas()) {
    graph::EdgeId id;
    if (const auto* ins = d.get_if<GraphDelta::EdgeInsert>()) {
      id = ins->id;
    } else if (const auto* ep = d.get_if<GraphDelta::EdgePosterior>()) {
      id = ep->edge;
    } else {
      continue;
    }
    if (id.value < size) known_[id.value] = 0;
  }
}

}  // namespace nivorel::engine::rule_exec
