#include "core/engine/rule_exec/where/node_test_bits.hpp"

#include <algorithm>

#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using F = WalkProbFilter;

// The bits of one end's test: `value(n, v)` false where node n is not
// decided, else v its value, compared with `number` (on the right when
// `value_left`) by the shared operator `op`.
template <class Value>
void apply_test(std::vector<std::uint8_t>& bits, bool src, ast::BinaryOp op, double number, bool value_left,
                Value value) {
  const std::uint8_t holds = src ? F::kSrcHolds : F::kDstHolds;
  const std::uint8_t decided = src ? F::kSrcDecided : F::kDstDecided;
  const auto undecided = static_cast<std::uint8_t>(~(holds | decided));
  const auto not_holding = static_cast<std::uint8_t>(~holds);
  expr::with_binary_op(op, [&]<ast::BinaryOp Op>() {
    for (std::size_t n = 0; n < bits.size(); ++n) {
      double v = 0.0;
      if (!value(n, v)) {
        bits[n] &= undecided;
        continue;
      }
      const double left = value_left ? v : number;
      const double right = value_left ? number : v;
      if (!expr::is_truthy(expr::apply_binary_as<Op>(left, right).value)) bits[n] &= not_holding;
    }
  });
}

}  // namespace

std::vector<std::uint8_t> node_test_bits(const WhereEvaluator& where, std::span<const F::NodeTest> tests,
                                         std::span<const F::DegreeTest> degree_tests,
                                         std::span<const std::uint32_t> degrees) {
  const std::span<const RuleCall> calls = where.resolved().calls();
  std::size_t size = 0;
  for (const F::NodeTest& t : tests) size = std::max(size, where.column(calls[t.call].x.attr).size());
  std::vector<std::uint8_t> bits(size, F::kSrcHolds | F::kSrcDecided | F::kDstHolds | F::kDstDecided);
  for (const F::NodeTest& t : tests) {
    const RuleCall& call = calls[t.call];
    const AttrColumn& column = where.column(call.x.attr);
    const bool mean = call.id == builtins::BuiltinId::E;
    // A moment reads the graph unless the column holds the precision too.
    const bool answers = mean || column.has_precision();
    apply_test(bits, t.src, t.op, t.number, t.call_left, [&](std::size_t n, double& v) {
      const graph::NodeId id(static_cast<std::uint32_t>(n));
      if (!answers || column.state(id) != AttrColumn::State::Present) return false;
      v = mean ? column.mean(id) : belief_moment(call, column.mean(id), column.precision(id));
      return true;
    });
  }
  for (const F::DegreeTest& t : degree_tests) {
    apply_test(bits, t.src, t.op, t.number, t.degree_left, [&](std::size_t n, double& v) {
      // The degree call's value: the count as a number, 0 beyond the counts.
      v = n < degrees.size() ? static_cast<double>(degrees[n]) : 0.0;
      return true;
    });
  }
  return bits;
}

}  // namespace nivorel::engine::rule_exec
