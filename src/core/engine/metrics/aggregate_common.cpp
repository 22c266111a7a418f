#include <algorithm>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;

const ast::ExprAst* aggregate_part(const MetricArgs& args, builtins::BuiltinId fn,
                                   std::string_view name) {
  const builtins::Param* part = builtins::row_of(fn).named_param(name);
  if (part == nullptr) return nullptr;
  if (const ast::ExprAst* e = args.find_named(part->name)) return e;
  if (part->position < 0 || !part->engine_reads_position) return nullptr;
  return args.positional_at(static_cast<std::size_t>(part->position));
}

ExecResult<std::string_view> parse_label(const MetricArgs& args, builtins::BuiltinId fn) {
  const ast::ExprAst* label = aggregate_part(args, fn, "label");
  if (label == nullptr) return errors::fail(errors::Validation, msg::kMissingLabel);
  const auto* v = label->get_if<ast::ExprAst::Var>();
  if (v == nullptr) return errors::fail(errors::Validation, msg::kExpectedIdentifier);
  return std::string_view(v->name);
}

ExecResult<std::vector<LabelledNode>> labelled_nodes(const graph::BeliefGraph& graph, std::string_view label) {
  std::vector<LabelledNode> ids;
  const graph::BeliefGraphInner& base = graph.base();
  // A base interns each text once: find the label's symbol once and compare
  // nodes by symbol (no stored node has a label the table lacks).
  const auto sym = base.strings().find(label);
  if (!sym) return ids;
  run_limits::Poller poll;
  for (std::size_t pos = 0; pos < base.node_count(); ++pos) {
    NIVOREL_TRY(poll());
    const graph::StoredNode& node = base.stored_node_at(pos);
    if (node.label == *sym) ids.push_back({node.id, static_cast<std::uint32_t>(pos)});
  }
  // Ids are unique, so any sort gives the one ascending order; a base
  // usually stores its nodes in id order already.
  if (!std::ranges::is_sorted(ids, {}, &LabelledNode::id)) {
    if (!run_limits::polled_stable_sort(ids, [](const LabelledNode& a, const LabelledNode& b) { return a.id < b.id; })) {
      return util::fail(run_limits::interrupted());
    }
  }
  return ids;
}

}  // namespace nivorel::engine::metrics
