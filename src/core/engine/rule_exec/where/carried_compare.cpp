/*
 * Recognises a where clause that compares two calls, each answered by one of the reads carried
 * beside the candidates, and returns its operator with the two reads' positions. Each side is
 * resolved on its own and matched against the carried reads.
 */
#include "core/engine/rule_exec/where/carried_compare.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// The carried read that answers `side`, a lone call: its position in
// `carried`, or none.
std::optional<std::size_t> carried_side(const ast::ExprAst& side, std::span<const CarriedRead> carried,
                                        const ExprScope& scope) {
  const RuleExpr resolved(side, scope);
  // Only a batching side that is exactly one call can match a carried read.
  if (!resolved.batches() || resolved.calls().size() != 1) return std::nullopt;
  const CarriedRead* read = carried_for(carried, resolved.calls()[0], resolved.attrs(), std::nullopt);
  if (read == nullptr) return std::nullopt;
  // The pointer's offset from the span's start is its index in `carried`.
  return static_cast<std::size_t>(read - carried.data());
}

}  // namespace

bool compares_two_calls(const ast::ExprAst& e) {
  const auto* b = std::get_if<ast::ExprAst::Binary>(&e.variant);
  return b != nullptr && expr::is_comparison(b->op) && std::holds_alternative<ast::ExprAst::Call>(b->left->variant) &&
         std::holds_alternative<ast::ExprAst::Call>(b->right->variant);
}

std::optional<CarriedCompare> carried_compare(const ast::ExprAst& clause, std::span<const CarriedRead> carried,
                                              const WhereEvaluator& where, const MatchLayout& layout) {
  if (!compares_two_calls(clause)) return std::nullopt;
  const auto& b = std::get<ast::ExprAst::Binary>(clause.variant);
  // No locals; the scope names come from the globals and the layout's node and edge names.
  const ExprScope scope{{}, where.globals(), {layout.node_names.data(), layout.node_names.size()},
                        {layout.edge_names.data(), layout.edge_names.size()}};
  const std::optional<std::size_t> left = carried_side(*b.left, carried, scope);
  const std::optional<std::size_t> right = carried_side(*b.right, carried, scope);
  // Both sides must be carried for the comparison to skip the batch evaluator.
  if (!left || !right) return std::nullopt;
  return CarriedCompare{b.op, *left, *right};
}

}  // namespace nivorel::engine::rule_exec
