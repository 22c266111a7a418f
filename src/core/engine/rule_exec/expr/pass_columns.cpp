/*
 * Gathers per-pass columns from a graph's stored records. The AttrColumn constructor fills its
 * column in one of two ways, then refills each node that a pending NodeInsert or NodeAttr delta
 * touches from the graph's own answer. Only after that does it record whether every entry is
 * Present. EdgeProbColumn only keeps the base, its competing groups and the overridden edge ids,
 * and reads records later when asked.
 */
#include "core/engine/rule_exec/expr/pass_columns.hpp"

#include <algorithm>

#include "util/road_counts.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using graph::GraphDelta;

// Ids beyond this many slots past the record count are left to the graph.
constexpr std::size_t kDenseSlack = 65536;

// The column covers ids up to the largest plus one, capped at count + kDenseSlack; no records give
// 0. Example: ids 0, 5, 9 give 10, while a lone id 100000 gives 65537 and is left out.
template <class IdAt>
std::size_t dense_size(std::size_t count, IdAt id_at) {
  std::uint32_t max_id = 0;
  for (std::size_t i = 0; i < count; ++i) max_id = std::max(max_id, id_at(i));
  return count == 0 ? 0 : std::min<std::size_t>(std::size_t{max_id} + 1, count + kDenseSlack);
}

}  // namespace

AttrColumn::AttrColumn(const graph::BeliefGraph& g, std::string_view attr, bool with_precision) {
  const graph::BeliefGraphInner& base = g.base();
  stride_ = with_precision ? 2 : 1;
  const std::optional<graph::Sym> sym = base.strings().find(attr);
  const std::optional<std::uint32_t> offset =
      sym && base.node_ids_are_positions() ? base.shared_attr_offset(*sym) : std::nullopt;
  // The shared fill needs a known symbol, ids equal to positions and a shared offset for that
  // symbol; otherwise each record's list is searched.
  if (offset && NIVOREL_ROAD_OPEN("attr-column.shared")) {
    fill_shared(base, *offset);
  } else {
    fill_stored(base, sym);
  }
  // Nodes a pending change touches read as the graph reads them.
  const std::size_t size = state_.size();
  for (const GraphDelta& d : g.deltas()) {
    graph::NodeId id;
    if (const auto* ins = d.get_if<GraphDelta::NodeInsert>()) {
      id = ins->id;
    } else if (const auto* na = d.get_if<GraphDelta::NodeAttr>()) {
      id = na->node;
    } else {
      continue;
    }
    // Ids beyond the column stay Unknown, so callers ask the graph for them.
    if (id.value < size) set(id, g.get_node_attr_with_deltas(id, attr));
  }
  every_present_ = std::all_of(state_.begin(), state_.end(),
                               [](std::uint8_t s) { return s == static_cast<std::uint8_t>(State::Present); });
}

void AttrColumn::fill_stored(const graph::BeliefGraphInner& base, std::optional<graph::Sym> sym) {
  const std::size_t n = base.node_count();
  const std::size_t size = dense_size(n, [&](std::size_t i) { return base.stored_node_at(i).id.value; });
  // Storage is left unzeroed; only Present entries get values.
  values_ = std::make_unique_for_overwrite<double[]>(size * stride_);
  state_.assign(size, static_cast<std::uint8_t>(State::Unknown));
  std::uint32_t hint = 0;  // nodes of one label list their attributes alike
  for (std::size_t i = 0; i < n; ++i) {
    const graph::NodeId id = base.stored_node_at(i).id;
    if (id.value >= size) continue;
    // With no symbol for the name, every covered node becomes Absent.
    const graph::GaussianPosterior* p = sym ? base.stored_attr(static_cast<std::uint32_t>(i), *sym, hint) : nullptr;
    if (p != nullptr) {
      values_[id.value * stride_] = p->mean;
      if (stride_ == 2) values_[id.value * 2 + 1] = p->precision;
      state_[id.value] = static_cast<std::uint8_t>(State::Present);
    } else {
      state_[id.value] = static_cast<std::uint8_t>(State::Absent);
    }
  }
}

void AttrColumn::fill_shared(const graph::BeliefGraphInner& base, std::uint32_t offset) {
  NIVOREL_ROAD("attr-column.shared");
  const std::size_t n = base.node_count();
  values_ = std::make_unique_for_overwrite<double[]>(n * stride_);
  // Ids are positions here, so n entries cover every node and each holds the attribute.
  state_.assign(n, static_cast<std::uint8_t>(State::Present));
  for (std::size_t i = 0; i < n; ++i) {
    const graph::GaussianPosterior& p = base.stride_attr(static_cast<std::uint32_t>(i), offset);
    values_[i * stride_] = p.mean;
    if (stride_ == 2) values_[i * 2 + 1] = p.precision;
  }
}

void AttrColumn::set(graph::NodeId id, const std::optional<graph::GaussianPosterior>& value) {
  if (value) {
    values_[id.value * stride_] = value->mean;
    if (stride_ == 2) values_[id.value * 2 + 1] = value->precision;
  }
  state_[id.value] = static_cast<std::uint8_t>(value ? State::Present : State::Absent);
}

EdgeProbColumn::EdgeProbColumn(const graph::BeliefGraph& g)
    : base_(&g.base()), groups_(&g.base().competing_groups()), touched_(g.overridden_edges()) {}

}  // namespace nivorel::engine::rule_exec
