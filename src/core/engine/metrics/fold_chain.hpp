// The chain road of a fold's steps (`fold-step.chain`).
//
// When: chosen once per fold, in plan_fold (fold_nodes.cpp), before the keys
// are read, for a step that NodeExpr::prepares() (every call reads E, the
// graph has no pending changes, the form batches) and whose nodes that read
// `value` are one chain of operations down to `value`
// (ResolvedExpr::reads_var_as_chain), each binary one's other operand a
// constant or one and the same node that reads no `value` (the step's
// part): in `value * 0.5 + E[node.y]` the part is E[node.y]. While the keys
// are read in id order, the part is prepared for each batch of selected
// nodes (NodeExpr::prepare_batch: the graph read in the order it is
// stored) and kept by the node's position in the graph's base; after the
// sort the steps read it there in visiting order and apply the chain to
// the accumulator, with no walk of the form per node. A batch whose part
// cannot be prepared (a node without the attribute, an operation refused),
// and a node the walk of the selected nodes hands on alone (its `where`
// read node by node), end the road before any step runs: the fold then
// steps by fold-step.batch or fold-step.node-by-node.
//
// Why it agrees with the general road: the part only reads the graph, which
// stays as it is during the fold, so preparing it before the sort and the
// init cannot be seen, and its value for a node is the one prepare_batch
// gives that node in visiting order, the full road's value of the part.
// The chain applies the shared operators to the same operands in the same
// order as ResolvedExpr::chain_row; at an operation they refuse, the node's
// step is evaluated again on the full road (NodeExpr::eval), which gives
// the exact error. The polls are the batch road's: every node polled once,
// before its step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/metrics/labelled_nodes.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

// The chain of a step, and its part for every selected node by position.
class FoldChain {
 public:
  // The road for `step` over a base of `positions` nodes, or none when it
  // does not apply or is closed.
  [[nodiscard]] static std::unique_ptr<FoldChain> choose(const NodeExpr& step, std::size_t positions);

  // Prepares the part of a batch of selected nodes (at most
  // NodeExpr::kBatchNodes); false when the batch cannot answer, which ends
  // the road.
  [[nodiscard]] bool prepare(std::span<const LabelledNode> nodes);

  // The part of the node at `pos`, prepared before (0 for a chain of
  // constants, which reads none).
  double part(std::uint32_t pos) const { return part_node_ != kNoPart ? parts_[pos] : 0.0; }

  // Steps the accumulator `acc` through the nodes whose parts are `parts`,
  // in order, up to the first whose chain the shared operators refuse: the
  // number of nodes stepped, `acc` the last one's value. A chain of one or
  // two arithmetic operations runs as a loop of its own (the operators
  // fixed for the loop); any other applies the chain node by node.
  std::size_t step_while_accepted(std::span<const double> parts, double& acc) const;

  // The step's value for accumulator `value` and part `part` in `out`, as
  // ResolvedExpr::chain_row gives it; false at an operation the shared
  // operators refuse.
  bool apply(double value, double part, double& out) const {
    double v = value;
    for (const Link& link : links_) {
      if (link.unary) {
        v = expr::apply_unary(static_cast<ast::UnaryOp>(link.op), v);
        continue;
      }
      const double other = link.reads_part ? part : link.constant;
      const auto op = static_cast<ast::BinaryOp>(link.op);
      const expr::BinaryOutcome outcome = link.var_left ? expr::apply_binary(op, v, other) : expr::apply_binary(op, other, v);
      if (!outcome.ok()) return false;
      v = outcome.value;
    }
    out = v;
    return true;
  }

 private:
  struct Link {
    std::uint8_t op;     // ast::UnaryOp or ast::BinaryOp
    bool unary;
    bool var_left;       // binary: the accumulator's side is the left operand
    bool reads_part;     // binary: the other operand is the part, else `constant`
    double constant;
  };
  static constexpr std::uint32_t kNoPart = ~std::uint32_t{0};

  FoldChain(const NodeExpr& step, std::vector<Link> links, std::uint32_t part_node, std::size_t positions);

  const NodeExpr& step_;
  std::vector<Link> links_;  // bottom up
  std::uint32_t part_node_;  // the form's node of the part, or kNoPart
  bool fixed_;               // one or two arithmetic operations: a loop of their own
  std::unique_ptr<double[]> parts_;  // by position; written for the selected nodes only
};

}  // namespace nivorel::engine::metrics
