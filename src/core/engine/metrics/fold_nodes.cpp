// fold_nodes: a left fold over the selected nodes in order of a key.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/fold_chain.hpp"
#include "core/engine/metrics/fold_order.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "core/engine/metrics/selected_nodes.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;
using graph::NodeId;

constexpr builtins::BuiltinId kId = builtins::BuiltinId::FoldNodes;

namespace {

// Everything a fold needs before its init runs.
struct FoldPlan {
  const ast::ExprAst* init = nullptr;
  const ast::ExprAst* step = nullptr;
  std::vector<FoldEntry> order;  // the selected nodes with their keys' order bits, in visiting order
  // The degrees where, order_by and step read; on the heap, since folds
  // nested in fold inits recurse through the frame that holds the plan.
  std::unique_ptr<graph::DegreeCounts> degrees = std::make_unique<graph::DegreeCounts>();
  std::unique_ptr<const NodeExpr> step_expr;  // the step, resolved once
  // The step's chain and parts (fold_chain.hpp), while the chain road holds.
  std::unique_ptr<FoldChain> chain;
};

// Arguments first (label, init, step: missing ones are reported before any
// evaluation), then the keys of the selected nodes, sorted.
[[gnu::noinline]] ExecResult<void> plan_fold(const graph::BeliefGraph& graph, const MetricArgs& args,
                                             const MetricVariables& variables, FoldPlan& plan) {
  NIVOREL_ASSIGN_OR_RETURN(std::string_view label, parse_label(args, kId));
  // init and step are named, or the fourth and fifth positional arguments;
  // the second and third positional ones are never read.
  plan.init = aggregate_part(args, kId, "init");
  if (plan.init == nullptr) return errors::fail(errors::Validation, msg::kFoldMissingInit);
  plan.step = aggregate_part(args, kId, "step");
  if (plan.step == nullptr) return errors::fail(errors::Validation, msg::kFoldMissingStep);
  std::optional<NodeExpr> order_by;
  if (const ast::ExprAst* e = aggregate_part(args, kId, "order_by")) {
    order_by.emplace(*e, graph, variables, false, plan.degrees.get());
  }
  std::optional<NodeExpr> where;
  if (const ast::ExprAst* e = aggregate_part(args, kId, "where")) {
    where.emplace(*e, graph, variables, false, plan.degrees.get());
  }
  NIVOREL_ASSIGN_OR_RETURN(const LabelledNodeList nodes, labelled_nodes(graph, label));
  if (where == std::nullopt) plan.order.reserve(nodes->size());
  plan.step_expr = std::make_unique<const NodeExpr>(*plan.step, graph, variables, true, plan.degrees.get());
  plan.chain = FoldChain::choose(*plan.step_expr, graph.base().node_count());
  auto keyed = [&](const LabelledNode& node) -> ExecResult<void> {
    double key = static_cast<double>(node.id.value);
    if (order_by) {
      NIVOREL_ASSIGN_OR_RETURN(key, order_by->eval(node.id, node.pos, std::nullopt));
    }
    plan.order.push_back({node.id, node.pos, key_order_bits(key)});
    return {};
  };
  // The keys of a batch of selected nodes at once where they can be
  // (NodeExpr::eval_batch gives each node's eval value).
  auto keyed_batch = [&](std::span<const LabelledNode> batch) -> ExecResult<void> {
    if (plan.chain && !plan.chain->prepare(batch)) plan.chain.reset();
    if (!order_by) {
      for (const LabelledNode& node : batch) {
        plan.order.push_back({node.id, node.pos, key_order_bits(static_cast<double>(node.id.value))});
      }
      return {};
    }
    const std::span<const double> keys = order_by->eval_batch(batch);
    if (!keys.empty()) {
      NIVOREL_ROAD("fold-key.batch");
      for (std::size_t r = 0; r < batch.size(); ++r) plan.order.push_back({batch[r].id, batch[r].pos, key_order_bits(keys[r])});
      return {};
    }
    NIVOREL_ROAD("fold-key.node-by-node");
    for (const LabelledNode& node : batch) NIVOREL_TRY(keyed(node));
    return {};
  };
  auto keyed_one = [&](const LabelledNode& node) -> ExecResult<void> {
    plan.chain.reset();  // the chain's parts come by batches only
    if (order_by) NIVOREL_ROAD("fold-key.node-by-node");
    return keyed(node);
  };
  NIVOREL_TRY(walk_selected_nodes(*nodes, where ? &*where : nullptr, keyed_batch, keyed_one));
  if (!sort_fold_order(plan.order)) return util::fail(run_limits::interrupted());
  return {};
}

[[gnu::noinline]] ExecResult<double> step_not_finite(double value, NodeId node) {
  return errors::fail(errors::Validation, msg::kFoldStepNonFinite, value, graph::debug_text(node));
}

// The steps in visiting order on the chain road (fold_chain.hpp), polled
// as the batch road polls: the nodes of a chunk once each, before their
// steps.
[[gnu::noinline]] ExecResult<double> run_chained_steps(const FoldPlan& plan, double acc) {
  NIVOREL_ROAD("fold-step.chain");
  constexpr std::size_t kChunk = NodeExpr::kBatchNodes;
  const FoldChain& chain = *plan.chain;
  std::array<double, kChunk> parts;
  run_limits::Poller poll;
  const std::span<const FoldEntry> order(plan.order);
  for (std::size_t begin = 0; begin < order.size(); begin += kChunk) {
    const std::span<const FoldEntry> chunk = order.subspan(begin, std::min(kChunk, order.size() - begin));
    // The chunk's parts first, in a loop of their own: their reads do not
    // wait for the accumulator, so they overlap.
    for (std::size_t r = 0; r < chunk.size(); ++r) parts[r] = chain.part(chunk[r].pos);
    const std::size_t polled = poll.units_until_stop(chunk.size());
    for (std::size_t r = 0; r < polled; ++r) {
      // Accepted steps are finite: the shared operators refuse a result
      // that is not, and the accumulator starts finite.
      r += chain.step_while_accepted(std::span<const double>(parts.data() + r, polled - r), acc);
      if (r == polled) break;
      // Refused: the full road gives the node's value or error.
      const FoldEntry& k = chunk[r];
      NIVOREL_ASSIGN_OR_RETURN(double next, plan.step_expr->eval(k.node, k.pos, acc));
      if (!std::isfinite(next)) return step_not_finite(next, k.node);
      acc = next;
    }
    if (polled < chunk.size()) return util::fail(run_limits::interrupted());
  }
  return acc;
}

// The steps in visiting order, polled before each. A chunk of nodes whose
// step parts without `value` one batch answers (NodeExpr::prepare_batch)
// is polled node by node first, then stepped from the prepared parts: the
// same values and errors in the same order (see selected_nodes.hpp for the
// polls); any other chunk steps node by node.
[[gnu::noinline]] ExecResult<double> run_steps(const FoldPlan& plan, double acc) {
  if (plan.chain) return run_chained_steps(plan, acc);
  const NodeExpr& step = *plan.step_expr;
  constexpr std::size_t kChunk = NodeExpr::kBatchNodes;
  std::array<LabelledNode, kChunk> rows;
  run_limits::Poller poll;
  const std::span<const FoldEntry> order(plan.order);
  for (std::size_t begin = 0; begin < order.size(); begin += kChunk) {
    const std::span<const FoldEntry> chunk = order.subspan(begin, std::min(kChunk, order.size() - begin));
    for (std::size_t r = 0; r < chunk.size(); ++r) rows[r] = {chunk[r].node, chunk[r].pos};
    if (!step.prepare_batch(std::span<const LabelledNode>(rows.data(), chunk.size()))) {
      NIVOREL_ROAD("fold-step.node-by-node");
      for (const FoldEntry& k : chunk) {
        NIVOREL_TRY(poll());
        NIVOREL_ASSIGN_OR_RETURN(double next, step.eval(k.node, k.pos, acc));
        if (!std::isfinite(next)) return step_not_finite(next, k.node);
        acc = next;
      }
      continue;
    }
    NIVOREL_ROAD("fold-step.batch");
    const std::size_t polled = poll.units_until_stop(chunk.size());
    for (std::size_t r = 0; r < polled; ++r) {
      NIVOREL_ASSIGN_OR_RETURN(double next, step.eval_prepared(r, rows[r], acc));
      if (!std::isfinite(next)) return step_not_finite(next, rows[r].id);
      acc = next;
    }
    if (polled < chunk.size()) return util::fail(run_limits::interrupted());
  }
  return acc;
}

[[gnu::noinline]] ExecResult<double> planning_failed(ExecResult<void>&& planned) {
  return util::fail(std::move(planned).error());
}

[[gnu::noinline]] ExecResult<double> init_not_finite(double value) {
  return errors::fail(errors::Validation, msg::kFoldInitNonFinite, value);
}

// init runs at the flow level with a registry of its own (not the caller's),
// then the steps. Folds nested in fold inits recurse through this frame and
// FoldNodes::eval, so both keep few locals.
[[gnu::noinline]] ExecResult<double> init_then_steps(const FoldPlan& plan, const graph::BeliefGraph& graph,
                                                     const MetricVariables& variables) {
  ExecResult<double> init = eval_metric_expr(*plan.init, graph, MetricRegistry::with_builtins(), variables);
  if (!init) return init;
  if (!std::isfinite(*init)) return init_not_finite(*init);
  return run_steps(plan, *init);
}

}  // namespace

ExecResult<double> FoldNodes::eval(const graph::BeliefGraph& graph, const MetricArgs& args,
                                   const MetricVariables& variables) const {
  // The keys come first: an error of a where or order_by expression is
  // reported before an error of init.
  FoldPlan plan;
  if (auto planned = plan_fold(graph, args, variables, plan); !planned) return planning_failed(std::move(planned));
  return init_then_steps(plan, graph, variables);
}

}  // namespace nivorel::engine::metrics
