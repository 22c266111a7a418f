/*
 * Runs a fold step as a fixed chain of operations on the accumulator instead of walking its
 * expression per node. choose reads the step's resolved form once into links, allowing at most one
 * non-constant operand node, the part; prepare fills each selected node's part into parts_ by base
 * position; step_while_accepted then folds a run of parts, stopping at the first refused
 * operation.
 */
#include "core/engine/metrics/fold_chain.hpp"

#include <algorithm>
#include <utility>

#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

namespace {

using ast::BinaryOp;

// Only these four operators qualify a link for the fixed loops.
bool is_arithmetic(std::uint8_t op) {
  const auto o = static_cast<BinaryOp>(op);
  return o == BinaryOp::Add || o == BinaryOp::Sub || o == BinaryOp::Mul || o == BinaryOp::Div;
}

// Calls f.template operator()<Op>() for an arithmetic `op` (is_arithmetic).
template <class F>
void with_arithmetic_op(BinaryOp op, F&& f) {
  switch (op) {
    case BinaryOp::Add: return f.template operator()<BinaryOp::Add>();
    case BinaryOp::Sub: return f.template operator()<BinaryOp::Sub>();
    case BinaryOp::Mul: return f.template operator()<BinaryOp::Mul>();
    // Any other operator runs as Div, so callers must have checked is_arithmetic, as fixed_ does.
    default: return f.template operator()<BinaryOp::Div>();
  }
}

// One link of the chain with its operator fixed: the accumulator's side and
// the other operand as the link says.
template <BinaryOp Op>
inline expr::BinaryOutcome link_as(double v, double other, bool var_left) {
  // With var_left false the accumulator is the right operand: for `10 - value` with v = 3 the
  // result is 7.
  return var_left ? expr::apply_binary_as<Op>(v, other) : expr::apply_binary_as<Op>(other, v);
}

}  // namespace

std::size_t FoldChain::step_while_accepted(std::span<const double> parts, double& acc) const {
  const std::size_t rows = parts.size();
  std::size_t done = 0;
  double v = acc;
  if (fixed_ && links_.size() == 1) {
    const Link a = links_[0];
    with_arithmetic_op(static_cast<BinaryOp>(a.op), [&]<BinaryOp Op1>() {
      for (; done < rows; ++done) {
        const expr::BinaryOutcome x = link_as<Op1>(v, a.reads_part ? parts[done] : a.constant, a.var_left);
        // done is not advanced at a refused row, so it returns that row's index while v keeps the
        // previous row's result.
        if (!x.ok()) break;
        v = x.value;
      }
    });
  } else if (fixed_) {
    const Link a = links_[0];
    const Link b = links_[1];
    with_arithmetic_op(static_cast<BinaryOp>(a.op), [&]<BinaryOp Op1>() {
      with_arithmetic_op(static_cast<BinaryOp>(b.op), [&]<BinaryOp Op2>() {
        for (; done < rows; ++done) {
          const double part = parts[done];
          const expr::BinaryOutcome x = link_as<Op1>(v, a.reads_part ? part : a.constant, a.var_left);
          if (!x.ok()) break;
          const expr::BinaryOutcome y = link_as<Op2>(x.value, b.reads_part ? part : b.constant, b.var_left);
          // A refusal at the second link discards x, leaving v at the previous row's value.
          if (!y.ok()) break;
          v = y.value;
        }
      });
    });
  } else {
    // Unary links, non-arithmetic operators or more than two links go through apply link by link.
    for (; done < rows; ++done) {
      double next = 0.0;
      if (!apply(v, parts[done], next)) break;
      v = next;
    }
  }
  acc = v;
  return done;
}

std::unique_ptr<FoldChain> FoldChain::choose(const NodeExpr& step, std::size_t positions) {
  const expr_eval::ResolvedExpr& form = step.resolved();
  if (!step.prepares() || !form.reads_var_as_chain()) return nullptr;
  std::vector<Link> links;
  std::uint32_t part_node = kNoPart;
  for (const expr_eval::ResolvedExpr::ChainStep& s : form.chain_steps()) {
    Link link{s.op, s.unary, s.var_left, false, 0.0};
    // constant_at fills link.constant for a constant operand; any other operand becomes the part.
    if (!s.unary && !form.constant_at(s.other, link.constant)) {
      // One part at most: a second would need a column of its own.
      if (part_node != kNoPart && part_node != s.other) return nullptr;
      part_node = s.other;
      link.reads_part = true;
    }
    links.push_back(link);
  }
  // A closed road returns nullptr just like one that does not apply.
  if (!NIVOREL_ROAD_OPEN("fold-step.chain")) return nullptr;
  return std::unique_ptr<FoldChain>(new FoldChain(step, std::move(links), part_node, positions));
}

FoldChain::FoldChain(const NodeExpr& step, std::vector<Link> links, std::uint32_t part_node, std::size_t positions)
    : step_(step),
      links_(std::move(links)),
      part_node_(part_node),
      fixed_(!links_.empty() && links_.size() <= 2 &&
             std::ranges::all_of(links_, [](const Link& l) { return !l.unary && is_arithmetic(l.op); })),
      parts_(part_node == kNoPart ? nullptr : std::make_unique_for_overwrite<double[]>(positions)) {}

bool FoldChain::prepare(std::span<const LabelledNode> nodes) {
  if (part_node_ == kNoPart) return true;  // constants only: nothing to read
  if (!step_.prepare_batch(nodes)) return false;
  const std::span<const double> values = step_.prepared(part_node_, nodes.size());
  // Values come in batch order and are stored by each node's base position, where the sorted visit
  // reads them.
  for (std::size_t r = 0; r < nodes.size(); ++r) parts_[nodes[r].pos] = values[r];
  return true;
}

}  // namespace nivorel::engine::metrics
