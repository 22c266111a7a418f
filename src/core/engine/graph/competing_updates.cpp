// In-place updates of the Dirichlet beliefs of competing groups.
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

errors::ExecResult<BeliefGraph::GroupSlot> BeliefGraph::competing_slot(
    EdgeId edge, const util::Message<0>& on_independent) {
  compaction_check();
  CompetingGroupId group_id;
  std::size_t category = 0;
  if (deltas_.empty()) {
    // Nothing pending: the stored record is the edge that edge() gives,
    // read in place (edge() builds a view, in parts, that is then read
    // back whole: a store-forwarding stall per update).
    const std::uint32_t pos = inner_->edge_position(edge);
    if (pos == PositionIndex::kNone) return errors::fail(errors::Internal, msg::kMissingEdge);
    const StoredEdge& e = inner_->stored_edge_at(pos);
    if (!e.is_competing()) return errors::fail(errors::Validation, on_independent);
    group_id = e.group();
    category = e.category();
  } else {
    auto e = this->edge(edge);
    if (!e) return errors::fail(errors::Internal, msg::kMissingEdge);
    const auto* comp = e->posterior.as_competing();
    if (!comp) return errors::fail(errors::Validation, on_independent);
    group_id = comp->group;
    category = comp->category;
  }
  CompetingEdgeGroup* group = owned_base().groups_.find(group_id);
  if (!group) return errors::fail(errors::Internal, msg::kMissingGroup);
  return GroupSlot{group, category};
}

errors::ExecResult<void> BeliefGraph::observe_edge_chosen(EdgeId edge) {
  NIVOREL_ASSIGN_OR_RETURN(auto slot, competing_slot(edge, msg::kChosenOnIndependent));
  auto c = slot.group->posterior.concentrations_mut();
  // An edge whose category lies outside its group would write out of range.
  if (slot.category >= c.size()) return errors::fail(errors::Validation, msg::kCategoryOutOfBounds);
  c[slot.category] += 1.0;
  return {};
}

errors::ExecResult<void> BeliefGraph::observe_edge_unchosen(EdgeId edge) {
  NIVOREL_ASSIGN_OR_RETURN(auto slot, competing_slot(edge, msg::kUnchosenOnIndependent));
  return slot.group->posterior.observe_unchosen(slot.category);
}

errors::ExecResult<void> BeliefGraph::observe_edge_forced_choice(EdgeId edge) {
  NIVOREL_ASSIGN_OR_RETURN(auto slot, competing_slot(edge, msg::kForcedChoiceOnIndependent));
  auto c = slot.group->posterior.concentrations_mut();
  if (slot.category >= c.size()) return errors::fail(errors::Validation, msg::kCategoryOutOfBounds);
  for (std::size_t j = 0; j < c.size(); ++j) c[j] = j == slot.category ? 1e6 : 1.0;
  return {};
}

}  // namespace nivorel::engine::graph
