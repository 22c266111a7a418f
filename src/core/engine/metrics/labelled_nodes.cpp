#include "core/engine/metrics/labelled_nodes.hpp"

#include <algorithm>
#include <utility>

#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;

namespace {

LabelledNodesScope*& installed() {
  static constinit thread_local LabelledNodesScope* scope = nullptr;
  return scope;
}

ExecResult<LabelledNodeList> build(const graph::BeliefGraphInner& base, std::string_view label) {
  auto ids = std::make_shared<std::vector<LabelledNode>>();
  // A base interns each text once: find the label's symbol once and compare
  // nodes by symbol (no stored node has a label the table lacks).
  const auto sym = base.strings().find(label);
  if (!sym) return LabelledNodeList(std::move(ids));
  run_limits::Poller poll;
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    NIVOREL_TRY(poll());
    const graph::StoredNode& node = base.stored_node_at(pos);
    if (node.label == *sym) ids->push_back({node.id, static_cast<std::uint32_t>(pos)});
  }
  // Ids are unique, so any sort gives the one ascending order; a base
  // usually stores its nodes in id order already.
  if (!std::ranges::is_sorted(*ids, {}, &LabelledNode::id)) {
    if (!run_limits::polled_stable_sort(*ids, [](const LabelledNode& a, const LabelledNode& b) { return a.id < b.id; })) {
      return util::fail(run_limits::interrupted());
    }
  }
  return LabelledNodeList(std::move(ids));
}

}  // namespace

ExecResult<LabelledNodeList> labelled_nodes(const graph::BeliefGraph& graph, std::string_view label) {
  const graph::BeliefGraphInner& base = graph.base();
  LabelledNodesScope* scope = LabelledNodesScope::current();
  if (scope == nullptr) return build(base, label);
  if (LabelledNodeList kept = scope->find(base, label)) {
    NIVOREL_ROAD("label-nodes.kept");
    return kept;
  }
  NIVOREL_ROAD("label-nodes.built");
  NIVOREL_ASSIGN_OR_RETURN(LabelledNodeList built, build(base, label));
  scope->keep(base, label, built);
  return built;
}

LabelledNodesScope::LabelledNodesScope() : outer_(installed()) { installed() = this; }

LabelledNodesScope::~LabelledNodesScope() { installed() = outer_; }

LabelledNodesScope* LabelledNodesScope::current() { return installed(); }

LabelledNodeList LabelledNodesScope::find(const graph::BeliefGraphInner& base, std::string_view label) const {
  for (const Entry& e : entries_) {
    if (e.base == &base && e.label == label) return e.nodes;
  }
  return nullptr;
}

void LabelledNodesScope::keep(const graph::BeliefGraphInner& base, std::string_view label, LabelledNodeList nodes) {
  entries_.push_back(Entry{&base, std::string(label), std::move(nodes)});
}

}  // namespace nivorel::engine::metrics
