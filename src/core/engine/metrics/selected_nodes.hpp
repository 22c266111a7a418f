// The walk count_nodes, sum_nodes and fold_nodes share: the nodes of a
// label that pass `where`, in id order, each handed to the aggregate's own
// part (its count, its contribution, its key).
//
// Node by node (the general road): for each node of the label in id order,
// a poll, then `where` (when there is one; 0.0 skips the node, NaN takes
// part), then the aggregate's part for the node. The first error ends the
// walk; a stop asked at a node's poll ends it there with the interrupted
// error.
//
// By batches (`node-where.batch`, and every walk without `where`): the
// nodes go in chunks of NodeExpr::kBatchNodes. `where` is evaluated for the
// whole chunk by NodeExpr::eval_batch; when that answers, the chunk's nodes
// are polled one by one (Poller::units_until_stop), and the ones before any
// stop that pass `where` go, in id order, to the aggregate's part as one
// batch. Why this is the general road's outcome: eval_batch answers only
// when every node of the chunk has a value, the value eval gives it, so no
// node of the chunk fails in `where` and the nodes selected are the
// general road's; `where` only reads, so evaluating it for the whole chunk
// first cannot be seen, and the first error of the walk is the first part
// that fails, as on the general road; every node is polled once, before its
// part runs, and a stop ends the walk after the nodes before it, their
// errors first. When `where`'s batch cannot answer
// (`node-where.node-by-node`), the chunk runs node by node as above.
//
// The aggregate's part gets each batch through `on_batch(span of nodes)`
// and, on the general road, each node through `on_node(node)`; both return
// ExecResult<void>, and on_batch must give, for its nodes in order, what
// on_node gives for them one by one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "core/engine/errors.hpp"
#include "core/engine/metrics/labelled_nodes.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "ir/expr/ops.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

template <class OnBatch, class OnNode>
errors::ExecResult<void> walk_selected_nodes(std::span<const LabelledNode> nodes, const NodeExpr* where,
                                             OnBatch&& on_batch, OnNode&& on_node) {
  constexpr std::size_t kChunk = NodeExpr::kBatchNodes;
  run_limits::Poller poll;
  std::array<LabelledNode, kChunk> selected;
  for (std::size_t begin = 0; begin < nodes.size(); begin += kChunk) {
    const std::span<const LabelledNode> chunk = nodes.subspan(begin, std::min(kChunk, nodes.size() - begin));
    std::span<const double> pass;
    if (where != nullptr) {
      pass = where->eval_batch(chunk);
      if (pass.empty()) {
        NIVOREL_ROAD("node-where.node-by-node");
        for (const LabelledNode& node : chunk) {
          NIVOREL_TRY(poll());
          NIVOREL_ASSIGN_OR_RETURN(double v, where->eval(node.id, node.pos, std::nullopt));
          if (expr::is_truthy(v)) NIVOREL_TRY(on_node(node));
        }
        continue;
      }
      NIVOREL_ROAD("node-where.batch");
    }
    // Each node polled before anything of it runs, as node by node.
    const std::size_t polled = poll.units_until_stop(chunk.size());
    std::span<const LabelledNode> batch = chunk.first(polled);
    if (where != nullptr) {
      // The nodes that pass, in order, without a branch per node.
      std::size_t kept = 0;
      for (std::size_t r = 0; r < polled; ++r) {
        selected[kept] = chunk[r];
        kept += expr::is_truthy(pass[r]) ? 1 : 0;
      }
      batch = std::span<const LabelledNode>(selected.data(), kept);
    }
    if (!batch.empty()) NIVOREL_TRY(on_batch(batch));
    if (polled < chunk.size()) return util::fail(run_limits::interrupted());
  }
  return {};
}

}  // namespace nivorel::engine::metrics
