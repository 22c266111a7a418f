/*
 * Both operation sets share one compiler template and one run loop. The compiler walks the
 * expression in post-order, handling numbers, booleans and operators itself and asking a leaf
 * callback for anything else. The run loop sends shared operations to the `run_common` overloads
 * and the one set-specific operation to a callback. Either stage can fail: lowering returns
 * nothing, and running stops at the first failed operation.
 */
#include "core/engine/flow_exec/lowered_program.hpp"

#include <algorithm>
#include <utility>

#include "core/engine/graph/belief_graph.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::flow_exec {

namespace {

// Builds the operation list in post-order. `Leaf` lowers the kinds that
// differ between the two operation sets (variables, calls); it returns the
// operation to append, or nothing to refuse the whole expression.
template <class Op, class Leaf>
class Compiler {
 public:
  explicit Compiler(Leaf leaf) : leaf_(std::move(leaf)) {}

  // The register holding the value of `e`, or nothing when refused.
  std::optional<std::size_t> lower(const expr::ExprIR& e) {
    // Each operation writes the register numbered by its position in the list. For `a + 1`, Var a
    // goes to register 0, Const 1 to register 1 and Binary to register 2, giving result 2 and a
    // register count of 3.
    if (const auto* n = e.get_if<expr::ExprIR::Number>()) return append(LoweredConst{next_register_, n->value});
    if (const auto* b = e.get_if<expr::ExprIR::Bool>()) return append(LoweredBool{next_register_, b->value});
    if (const auto* u = e.get_if<expr::ExprIR::Unary>()) {
      std::optional<std::size_t> src = lower(*u->expr);
      if (!src) return std::nullopt;
      return append(LoweredUnary{u->op, next_register_, *src});
    }
    if (const auto* b = e.get_if<expr::ExprIR::Binary>()) {
      std::optional<std::size_t> lhs = lower(*b->left);
      // A refused operand refuses the whole expression; the right side is then never lowered.
      if (!lhs) return std::nullopt;
      std::optional<std::size_t> rhs = lower(*b->right);
      if (!rhs) return std::nullopt;
      return append(LoweredBinary{b->op, next_register_, *lhs, *rhs});
    }
    // Every kind not handled above goes to the leaf, which must use `dst` as its target register.
    std::optional<Op> op = leaf_(e, next_register_);
    if (!op) return std::nullopt;
    return append(std::move(*op));
  }

  // Rvalue-qualified because it moves the operation list out; the compiler is spent afterwards.
  LoweredProgram<Op> finish(std::size_t result) && {
    return LoweredProgram<Op>{std::move(ops_), result, next_register_};
  }

 private:
  std::size_t append(Op op) {
    ops_.push_back(std::move(op));
    return next_register_++;
  }

  Leaf leaf_;
  std::vector<Op> ops_;
  std::size_t next_register_ = 0;
};

template <class Op, class Leaf>
std::optional<LoweredProgram<Op>> lower_with(const expr::ExprIR& e, Leaf leaf) {
  Compiler<Op, Leaf> compiler(std::move(leaf));
  std::optional<std::size_t> result = compiler.lower(e);
  // On refusal, the partial operation list is dropped along with the compiler.
  if (!result) return std::nullopt;
  return std::move(compiler).finish(*result);
}

// `prob(edge)`: one argument, positional, the variable `edge`.
bool is_prob_of_edge(const expr::ExprIR& e) {
  const auto* call = e.get_if<expr::ExprIR::Call>();
  if (call == nullptr || call->args.size() != 1) return false;
  // The name is resolved in the prune context and must be the `prob` builtin, not merely spelled
  // `prob`.
  const builtins::Builtin* fn = builtins::lookup(call->name, builtins::Context::Prune);
  if (fn == nullptr || fn->id != builtins::BuiltinId::Prob) return false;
  // A named argument, even one bound to `edge`, refuses the call.
  const auto* arg = call->args[0].get_if<expr::CallArgIR::Positional>();
  if (arg == nullptr) return false;
  const auto* v = arg->value.get_if<expr::ExprIR::Var>();
  return v != nullptr && v->name == "edge";
}

// The operations both sets share; false when the operation failed.
bool run_common(const LoweredConst& op, std::vector<double>& regs) {
  regs[op.dst] = op.value;
  return true;
}
bool run_common(const LoweredBool& op, std::vector<double>& regs) {
  regs[op.dst] = expr::from_bool(op.value);
  return true;
}
bool run_common(const LoweredUnary& op, std::vector<double>& regs) {
  regs[op.dst] = expr::apply_unary(op.op, regs[op.src]);
  return true;
}
bool run_common(const LoweredBinary& op, std::vector<double>& regs) {
  // A refused outcome fails the run without writing `dst`.
  expr::BinaryOutcome r = expr::apply_binary(op.op, regs[op.lhs], regs[op.rhs]);
  if (!r.ok()) return false;
  regs[op.dst] = r.value;
  return true;
}

template <class Op, class Special>
std::optional<double> run_program(const LoweredProgram<Op>& program, Special special) {
  // At least one register is allocated, so a default-built program with a register count of 0 and
  // no operations still reads register 0 and yields 0.0.
  std::vector<double> regs(std::max<std::size_t>(program.register_count, 1), 0.0);
  for (const Op& op : program.ops) {
    bool ok = std::visit(
        [&](const auto& o) {
          // Operation types with a `run_common` overload take the shared path; only the
          // set-specific operation reaches `special`.
          if constexpr (requires { run_common(o, regs); }) {
            return run_common(o, regs);
          } else {
            return special(o, regs);
          }
        },
        op.variant);
    // The run stops at the first failed operation; later operations never run.
    if (!ok) return std::nullopt;
  }
  return regs[program.result_register];
}

}  // namespace

std::optional<LoweredMetricProgram> lower_metric_expr(const expr::ExprIR& e) {
  return lower_with<LoweredMetricOp>(e, [](const expr::ExprIR& leaf, std::size_t dst) -> std::optional<LoweredMetricOp> {
    if (const auto* v = leaf.get_if<expr::ExprIR::Var>()) return LoweredMetricOp::Var{dst, v->name};
    return std::nullopt;
  });
}

std::optional<LoweredPruneProgram> lower_prune_predicate(const expr::ExprIR& e) {
  return lower_with<LoweredPruneOp>(e, [](const expr::ExprIR& leaf, std::size_t dst) -> std::optional<LoweredPruneOp> {
    if (is_prob_of_edge(leaf)) return LoweredPruneOp::ProbEdge{dst};
    return std::nullopt;
  });
}

std::optional<double> run_lowered(const LoweredMetricProgram& program, const metrics::MetricVariables& variables) {
  return run_program(program, [&](const LoweredMetricOp::Var& op, std::vector<double>& regs) {
    // Looked up by name on each run, so a program lowered once works with whichever variables are
    // passed later.
    auto it = variables.find(op.name);
    if (it == variables.end()) return false;
    regs[op.dst] = it->second;
    return true;
  });
}

std::optional<double> run_lowered(const LoweredPruneProgram& program, const graph::BeliefGraph& graph,
                                  graph::EdgeId edge) {
  return run_program(program, [&](const LoweredPruneOp::ProbEdge& op, std::vector<double>& regs) {
    // The graph is queried once per `ProbEdge` operation: `prob(edge) > 0.2 && prob(edge) < 0.9`
    // queries it twice. The error text is dropped and only the failure is reported.
    errors::ExecResult<double> p = graph.prob_mean(edge);
    if (!p) return false;
    regs[op.dst] = *p;
    return true;
  });
}

}  // namespace nivorel::engine::flow_exec
