// An expression resolved once against what stays fixed while it is
// evaluated many times: the names of a rule pass, the edge of a prune
// predicate, the node and metric variables of an aggregate, the variables
// and functions of a flow metric. Evaluation then reads variables by
// position and calls built-ins by BuiltinId, with every argument shape
// checked once, instead of searching by name and re-checking shapes at
// every node, edge or match.
//
// The walk: numbers and booleans are constants; operands of a binary
// operator are both evaluated, left first (no short circuit), and an error
// of the left one is returned before the right one is evaluated; unary
// results and call values are never checked for finiteness, binary results
// are (the shared operators of ir/expr/ops.hpp), a refusal worded by the
// reader's `refused` hook when it has one.
//
// A resolver (one per kind of expression) claims every leaf, and returns
// for each a ResolvedLeaf:
//   ResolvedLeaf var(std::string_view name, Builder& b);
//   ResolvedLeaf field(const ast::ExprAst::Field& field, Builder& b);
//   ResolvedLeaf exists(const ast::ExprAst::Exists& exists, Builder& b);
//   ResolvedLeaf call(const ast::ExprAst::Call& call, Builder& b);
// A leaf is a constant, a Var (the reader's kind of variable and a slot),
// a Call (code = its BuiltinId, a and b as the resolver chose), an Exists
// (a = the resolver's subquery) or a Fail: an error known before anything
// is evaluated (an unknown name, a bad argument shape), made by b.fail.
// A call evaluates some of its arguments (degree's min_prob, credible's p):
// the resolver adds each, in the order the call evaluates them, with
// b.operand(expr, resolver); the walk evaluates them in that order before
// the call (an error ends the walk there), then hands their values to the
// reader's call, or fires the Fail leaf's error. So every error fires at
// its place in the walk, in the order the expression's parts would raise
// it. b.attr(name) numbers the attribute names the calls read.
//
// A reader (one per evaluation site) supplies:
//   double var(std::uint8_t code, std::uint32_t slot);
//   ExecResult<double> call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b,
//                           std::span<const double> args);
//   ExecResult<double> exists(std::uint32_t a);   // only when the resolver makes Exists leaves
// and, optionally, ExecError refused(outcome, op, left, right).
//
// A reader may also offer
//   bool try_call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b,
//                 std::span<const double> args, double& out);
// which sets `out` to the value call() would give and returns true, or
// returns false when it cannot tell cheaply (a miss, an error). A form of 2
// to kPlainNodes nodes, without Fail or Exists leaves, is then first
// evaluated on the plain road: the same walk with doubles only, no
// ExecResult built at any node. The road gives up at the first call
// try_call does not answer and the first binary operation the shared
// operators refuse; the row is then evaluated again on the full road, which
// gives the exact value or error. Every part of a resolved form only reads,
// so reading a row twice cannot be seen; the plain road's arithmetic is the
// shared operators on the same operands in the same order, so a value it
// gives is the full road's value, bit for bit. A lone leaf stays on the
// full road, which hands its result on as it is. (try_call answers through
// a double and a bool, not an optional: GCC copies an optional<double> as
// 16 bytes read back from two smaller stores, a stall at every call.)
//
// The same forms can also be evaluated for a batch of up to kBatchRows rows
// at once (eval_rows): node by node, children before their parent, each
// node giving one double per row. A batch reader supplies
//   void var_rows(std::uint8_t code, std::uint32_t slot, std::size_t rows, double* out);
//   bool call_rows(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b,
//                  std::span<const double* const> args, std::size_t rows, double* out);
// (args[k] holds operand k's value for each row) where call_rows answers as
// try_call would for every row, or returns false when any row is not
// answered. The batch gives up as a whole at a call not answered and at any
// binary operation the shared operators refuse; its rows are then
// evaluated one by one on the roads above, which give the exact values and
// errors.
//
// A form that reads a Var (a fold's accumulator, which changes from one row
// to the next) can still share the rest of its work between rows:
// eval_rows_without_vars evaluates only the nodes whose subtrees read no Var,
// for a batch of rows, as eval_rows does (giving up as a whole the same
// way); eval_row then evaluates one row with a reader of its own, reading
// those nodes' values from the batch and walking the rest as the plain road
// does (when the rest is a chain of operations down to one Var, each with
// its other operand from the batch, one after the other from the Var up). The batch's values are the values the full road gives those nodes
// (they read no Var, so the row's Var cannot change them), and every part
// only reads, so evaluating them before the rest of the row cannot be seen;
// where the plain walk gives up, the row is evaluated again on the full
// road, which gives the exact value or error.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "ir/expr/ops.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::expr_eval {

enum class ResolvedOp : std::uint8_t { Const, Var, Unary, Binary, Call, Fail, Exists };

// A leaf a resolver claims (see the top of this file).
struct ResolvedLeaf {
  ResolvedOp op = ResolvedOp::Const;
  std::uint8_t code = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double value = 0.0;

  static ResolvedLeaf constant(double v) { return {ResolvedOp::Const, 0, 0, 0, v}; }
  static ResolvedLeaf var(std::uint8_t kind, std::uint32_t slot) { return {ResolvedOp::Var, kind, slot, 0, 0.0}; }
  static ResolvedLeaf call(builtins::BuiltinId id, std::uint32_t a = 0, std::uint32_t b = 0) {
    return {ResolvedOp::Call, static_cast<std::uint8_t>(id), a, b, 0.0};
  }
  static ResolvedLeaf exists(std::uint32_t a) { return {ResolvedOp::Exists, 0, a, 0, 0.0}; }
};

// The attribute names an expression's resolved calls read, each once, by
// index: a reader turns them into the graph's symbols or columns once.
class AttrNames {
 public:
  std::uint32_t index(std::string_view name) {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it != names_.end()) return static_cast<std::uint32_t>(it - names_.begin());
    names_.push_back(name);
    return static_cast<std::uint32_t>(names_.size() - 1);
  }
  std::span<const std::string_view> names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
};

template <class Reader>
concept PlainReader = requires(Reader& r, builtins::BuiltinId id, std::uint32_t a,
                               std::span<const double> args, double& out) {
  { r.try_call(id, a, a, args, out) } -> std::same_as<bool>;
};

class ResolvedExpr {
 public:
  // The most nodes a form evaluated on the plain and batch roads may have.
  static constexpr std::size_t kPlainNodes = 32;
  // The most operands a call evaluated on those roads may have.
  static constexpr std::size_t kPlainArgs = 4;
  // The most rows of one batch.
  static constexpr std::size_t kBatchRows = 64;

  struct Node {
    ResolvedOp op = ResolvedOp::Const;
    std::uint8_t code = 0;      // Unary: ast::UnaryOp; Binary: ast::BinaryOp; Var, Call: the leaf's
    std::uint32_t a = 0;        // Var, Call, Exists: the leaf's; Fail: its error; Unary: operand;
                                // Binary: left operand
    std::uint32_t b = 0;        // Binary: right operand; Call: the leaf's
    std::uint32_t args = 0;     // Call, Fail: the first of its operands in operands_
    std::uint32_t arg_count = 0;
    bool reads_var = false;     // a Var in this node's subtree (its operands included)
    double value = 0.0;         // Const
  };

  // What a resolver uses while it claims one call.
  class Builder {
   public:
    // Numbers an attribute name the call reads.
    std::uint32_t attr(std::string_view name) { return form_.attrs_.index(name); }
    // Adds an argument the call evaluates, after those added before it.
    template <class Resolver>
    void operand(const ast::ExprAst& expr, Resolver& resolver) {
      operands_.push_back(form_.add(expr, resolver));
    }
    std::size_t operand_count() const { return operands_.size(); }
    // A Fail leaf: the operands added so far are evaluated, then `error`
    // fires.
    ResolvedLeaf fail(ExecError error) {
      form_.errors_.push_back(std::move(error));
      return {ResolvedOp::Fail, 0, static_cast<std::uint32_t>(form_.errors_.size() - 1), 0, 0.0};
    }

   private:
    friend class ResolvedExpr;
    Builder(ResolvedExpr& form, std::vector<std::uint32_t>& operands) : form_(form), operands_(operands) {}
    ResolvedExpr& form_;
    std::vector<std::uint32_t>& operands_;
  };

  ResolvedExpr() = default;
  template <class Resolver>
  ResolvedExpr(const ast::ExprAst& expr, Resolver& resolver) {
    add(expr, resolver);
    batch_ = nodes_.size() <= kPlainNodes && std::none_of(nodes_.begin(), nodes_.end(), [](const Node& n) {
               return n.op == ResolvedOp::Fail || n.op == ResolvedOp::Exists || n.arg_count > kPlainArgs;
             });
    plain_ = batch_ && nodes_.size() > 1;
    if (batch_) find_chain();
  }

  // Whether eval_rows can evaluate this form.
  bool batches() const { return batch_; }
  // The doubles eval_rows needs as scratch.
  std::size_t batch_scratch() const { return nodes_.size() * kBatchRows; }
  std::span<const std::string_view> attrs() const { return attrs_.names(); }

  template <class Reader>
  ExecResult<double> eval(Reader& reader) const {
    if constexpr (PlainReader<Reader>) {
      if (plain_) {
        bool ok = true;
        const double v = plain_at(0, reader, ok);
        if (ok) return v;
      }
    }
    return eval_at(0, reader);
  }

  // The values of `rows` rows (at most kBatchRows) in scratch[0, rows), or
  // false when the batch gives up. Precondition: batches(), and scratch
  // holds batch_scratch() doubles.
  template <class BatchReader>
  bool eval_rows(std::size_t rows, BatchReader& reader, std::span<double> scratch) const {
    return eval_rows_of<false>(rows, reader, scratch);
  }

  // Whether some node reads a Var; the root's row of eval_rows_without_vars
  // is then not filled.
  bool reads_var() const { return !nodes_.empty() && nodes_[0].reads_var; }

  // As eval_rows, for the nodes that read no Var only (the reader's var_rows
  // is not called); the other nodes' rows are left as they are. Then
  // eval_row gives each row's value.
  template <class BatchReader>
  bool eval_rows_without_vars(std::size_t rows, BatchReader& reader, std::span<double> scratch) const {
    return eval_rows_of<true>(rows, reader, scratch);
  }

  // The value of row `row` of a batch filled by eval_rows_without_vars
  // (its rows count, `scratch` unchanged since), read with `reader` (the
  // row's own: its Vars, its calls): the value or error eval(reader) gives.
  template <class Reader>
  ExecResult<double> eval_row(std::size_t row, Reader& reader, std::span<const double> scratch) const {
    if (chain_) {
      double v = 0.0;
      if (chain_row(row, reader.var(nodes_[chain_var_].code, nodes_[chain_var_].a), scratch, v)) return v;
      return eval_at(0, reader);  // a refusal: the full road gives its error
    }
    if constexpr (PlainReader<Reader>) {
      bool ok = true;
      const double v = row_at(0, row, reader, scratch, ok);
      if (ok) return v;
    }
    return eval_at(0, reader);
  }

 private:
  template <bool kWithoutVars, class BatchReader>
  bool eval_rows_of(std::size_t rows, BatchReader& reader, std::span<double> scratch) const {
    for (std::size_t i = nodes_.size(); i-- > 0;) {
      const Node& n = nodes_[i];
      if constexpr (kWithoutVars) {
        if (n.reads_var) continue;
      }
      double* out = scratch.data() + i * kBatchRows;
      switch (n.op) {
        case ResolvedOp::Const:
          std::fill(out, out + rows, n.value);
          break;
        case ResolvedOp::Var:
          reader.var_rows(n.code, n.a, rows, out);
          break;
        case ResolvedOp::Unary: {
          const double* v = scratch.data() + n.a * kBatchRows;
          const auto op = static_cast<ast::UnaryOp>(n.code);
          for (std::size_t r = 0; r < rows; ++r) out[r] = expr::apply_unary(op, v[r]);
          break;
        }
        case ResolvedOp::Binary: {
          const double* l = scratch.data() + n.a * kBatchRows;
          const double* rv = scratch.data() + n.b * kBatchRows;
          // The operator fixed for the whole loop: its body is the shared
          // operator inlined.
          const bool ok = expr::with_binary_op(static_cast<ast::BinaryOp>(n.code), [&]<ast::BinaryOp Op>() {
            bool all = true;
            for (std::size_t r = 0; r < rows; ++r) {
              const expr::BinaryOutcome outcome = expr::apply_binary_as<Op>(l[r], rv[r]);
              all &= outcome.ok();
              out[r] = outcome.value;
            }
            return all;
          });
          if (!ok) return false;
          break;
        }
        case ResolvedOp::Call: {
          std::array<const double*, kPlainArgs> args{};
          for (std::uint32_t k = 0; k < n.arg_count; ++k) {
            args[k] = scratch.data() + operands_[n.args + k] * kBatchRows;
          }
          const std::span<const double* const> arg_rows(args.data(), n.arg_count);
          if (!reader.call_rows(static_cast<builtins::BuiltinId>(n.code), n.a, n.b, arg_rows, rows, out)) {
            return false;
          }
          break;
        }
        case ResolvedOp::Fail:
        case ResolvedOp::Exists:
          return false;  // not reached: a batch form has none
      }
    }
    return true;
  }

  // Depth-first: a node is placed before its operands, so the root is
  // first. Tree depth is bounded where source text enters.
  template <class Resolver>
  std::uint32_t add(const ast::ExprAst& expr, Resolver& resolver) {
    using ast::ExprAst;
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    Node n;
    std::vector<std::uint32_t> operands;
    Builder builder(*this, operands);
    auto take = [&](const ResolvedLeaf& leaf) {
      n.op = leaf.op;
      n.code = leaf.code;
      n.a = leaf.a;
      n.b = leaf.b;
      n.value = leaf.value;
    };
    switch (expr.kind()) {
      case ExprAst::Kind::Number:
        take(ResolvedLeaf::constant(expr.as<ExprAst::Number>().value));
        break;
      case ExprAst::Kind::Bool:
        take(ResolvedLeaf::constant(expr::from_bool(expr.as<ExprAst::Bool>().value)));
        break;
      case ExprAst::Kind::Var:
        take(resolver.var(expr.as<ExprAst::Var>().name, builder));
        break;
      case ExprAst::Kind::Field:
        take(resolver.field(expr.as<ExprAst::Field>(), builder));
        break;
      case ExprAst::Kind::Exists:
        take(resolver.exists(expr.as<ExprAst::Exists>(), builder));
        break;
      case ExprAst::Kind::Call:
        take(resolver.call(expr.as<ExprAst::Call>(), builder));
        break;
      case ExprAst::Kind::Unary: {
        const auto& u = expr.as<ExprAst::Unary>();
        n.op = ResolvedOp::Unary;
        n.code = static_cast<std::uint8_t>(u.op);
        n.a = add(*u.expr, resolver);
        break;
      }
      case ExprAst::Kind::Binary: {
        const auto& bin = expr.as<ExprAst::Binary>();
        n.op = ResolvedOp::Binary;
        n.code = static_cast<std::uint8_t>(bin.op);
        n.a = add(*bin.left, resolver);
        n.b = add(*bin.right, resolver);
        break;
      }
    }
    n.reads_var = n.op == ResolvedOp::Var;
    if (n.op == ResolvedOp::Unary) n.reads_var = nodes_[n.a].reads_var;
    if (n.op == ResolvedOp::Binary) n.reads_var = nodes_[n.a].reads_var || nodes_[n.b].reads_var;
    if (n.op == ResolvedOp::Call || n.op == ResolvedOp::Fail) {
      n.args = static_cast<std::uint32_t>(operands_.size());
      n.arg_count = static_cast<std::uint32_t>(operands.size());
      operands_.insert(operands_.end(), operands.begin(), operands.end());
      for (std::uint32_t k : operands) n.reads_var = n.reads_var || nodes_[k].reads_var;
    }
    nodes_[at] = n;
    return at;
  }

  template <class Reader>
  ExecResult<double> eval_at(std::uint32_t i, Reader& reader) const {
    const Node& n = nodes_[i];
    switch (n.op) {
      case ResolvedOp::Const:
        return n.value;
      case ResolvedOp::Var:
        return reader.var(n.code, n.a);
      case ResolvedOp::Unary: {
        NIVOREL_ASSIGN_OR_RETURN(double v, eval_at(n.a, reader));
        return expr::apply_unary(static_cast<ast::UnaryOp>(n.code), v);
      }
      case ResolvedOp::Binary: {
        ExecResult<double> l = eval_at(n.a, reader);
        if (!l) return l;
        ExecResult<double> r = eval_at(n.b, reader);
        if (!r) return r;
        const auto op = static_cast<ast::BinaryOp>(n.code);
        const expr::BinaryOutcome outcome = expr::apply_binary(op, *l, *r);
        if (outcome.ok()) return outcome.value;
        return detail::refused_in(outcome, op, *l, *r, reader);
      }
      case ResolvedOp::Call:
        if (n.arg_count == 0) {
          return reader.call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b, std::span<const double>());
        }
        return eval_call(n, reader);
      case ResolvedOp::Fail:
        return eval_call(n, reader);
      case ResolvedOp::Exists:
        break;
    }
    return reader.exists(n.a);
  }

  // A call's operands in order, then the call or its error. Out of line:
  // the recursive walk keeps small frames.
  template <class Reader>
  [[gnu::noinline]] ExecResult<double> eval_call(const Node& n, Reader& reader) const {
    util::SmallVector<double, kPlainArgs> args;
    for (std::uint32_t k = 0; k < n.arg_count; ++k) {
      ExecResult<double> v = eval_at(operands_[n.args + k], reader);
      if (!v) return v;
      args.push_back(*v);
    }
    if (n.op == ResolvedOp::Fail) return util::fail(errors_[n.a]);
    return reader.call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b,
                       std::span<const double>(args.data(), args.size()));
  }

  // The plain road: doubles only, `ok` cleared where it gives up. Operands
  // left first, as on the full road (the order cannot be seen: every part
  // only reads). At most kPlainNodes deep.
  template <class Reader>
  double plain_at(std::uint32_t i, Reader& reader, bool& ok) const {
    const Node& n = nodes_[i];
    switch (n.op) {
      case ResolvedOp::Const:
        return n.value;
      case ResolvedOp::Var:
        return reader.var(n.code, n.a);
      case ResolvedOp::Unary: {
        const double v = plain_at(n.a, reader, ok);
        return expr::apply_unary(static_cast<ast::UnaryOp>(n.code), v);
      }
      case ResolvedOp::Binary: {
        const double l = plain_at(n.a, reader, ok);
        if (!ok) return 0.0;
        const double r = plain_at(n.b, reader, ok);
        if (!ok) return 0.0;
        const expr::BinaryOutcome outcome = expr::apply_binary(static_cast<ast::BinaryOp>(n.code), l, r);
        ok = outcome.ok();
        return outcome.value;
      }
      case ResolvedOp::Call: {
        std::array<double, kPlainArgs> args;
        for (std::uint32_t k = 0; k < n.arg_count; ++k) {
          args[k] = plain_at(operands_[n.args + k], reader, ok);
          if (!ok) return 0.0;
        }
        double v = 0.0;
        ok = reader.try_call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b,
                             std::span<const double>(args.data(), n.arg_count), v);
        return v;
      }
      case ResolvedOp::Fail:
      case ResolvedOp::Exists:
        break;  // not reached: a plain form has none
    }
    ok = false;
    return 0.0;
  }

 public:
  // One operation of a chain (see find_chain).
  struct ChainStep {
    std::uint8_t op;     // ast::UnaryOp or ast::BinaryOp
    bool unary;
    bool var_left;       // binary: the chain is the left operand
    std::uint32_t other;  // binary: the operand that reads no Var
  };

  // Whether the rest of the form is one chain down to a single Var (see
  // find_chain): chain_row can then answer.
  bool reads_var_as_chain() const { return chain_; }
  // A chain form's operations, bottom up (empty for a bare Var).
  std::span<const ChainStep> chain_steps() const { return chain_steps_; }
  // Whether node `i` is a constant; its value then in `value`.
  bool constant_at(std::uint32_t i, double& value) const {
    if (nodes_[i].op != ResolvedOp::Const) return false;
    value = nodes_[i].value;
    return true;
  }
  // Row `row` of a chain form whose Var has the value `var`, as eval_row
  // gives it: the Var, then each operation up the chain with its other
  // operand from the batch. False, with `out` unset, at an operation the
  // shared operators refuse (eval_row's full road then gives the error).
  bool chain_row(std::size_t row, double var, std::span<const double> scratch, double& out) const {
    double v = var;
    for (const ChainStep& step : chain_steps_) {
      if (step.unary) {
        v = expr::apply_unary(static_cast<ast::UnaryOp>(step.op), v);
        continue;
      }
      const double other = scratch[std::size_t{step.other} * kBatchRows + row];
      const auto op = static_cast<ast::BinaryOp>(step.op);
      const expr::BinaryOutcome outcome = step.var_left ? expr::apply_binary(op, v, other) : expr::apply_binary(op, other, v);
      if (!outcome.ok()) return false;
      v = outcome.value;
    }
    out = v;
    return true;
  }

 private:
  // Whether the nodes that read a Var form one chain from the root down to
  // a single Var, each a unary operation or a binary one whose other
  // operand reads no Var (`value * 0.5 + E[node.x]`): eval_row then walks
  // the chain bottom up without recursion. Fills chain_steps_ bottom up.
  void find_chain() {
    chain_ = false;
    chain_steps_.clear();
    if (nodes_.empty() || !nodes_[0].reads_var) return;
    std::uint32_t i = 0;
    std::vector<ChainStep> down;
    for (;;) {
      const Node& n = nodes_[i];
      if (n.op == ResolvedOp::Var) break;
      if (n.op == ResolvedOp::Unary) {
        down.push_back({n.code, true, false, 0});
        i = n.a;
        continue;
      }
      if (n.op != ResolvedOp::Binary || nodes_[n.a].reads_var == nodes_[n.b].reads_var) return;
      const bool left = nodes_[n.a].reads_var;
      down.push_back({n.code, false, left, left ? n.b : n.a});
      i = left ? n.a : n.b;
    }
    chain_var_ = i;
    chain_steps_.assign(down.rbegin(), down.rend());
    chain_ = true;
  }

  // The plain road of one row of a batch filled by eval_rows_without_vars:
  // a node that reads no Var is read from the batch. Only reached on a
  // form that batches: no Fail or Exists, at most kPlainNodes deep.
  template <class Reader>
  double row_at(std::uint32_t i, std::size_t row, Reader& reader, std::span<const double> scratch, bool& ok) const {
    const Node& n = nodes_[i];
    if (!n.reads_var) return scratch[i * kBatchRows + row];
    switch (n.op) {
      case ResolvedOp::Var:
        return reader.var(n.code, n.a);
      case ResolvedOp::Unary: {
        const double v = row_at(n.a, row, reader, scratch, ok);
        return expr::apply_unary(static_cast<ast::UnaryOp>(n.code), v);
      }
      case ResolvedOp::Binary: {
        const double l = row_at(n.a, row, reader, scratch, ok);
        if (!ok) return 0.0;
        const double r = row_at(n.b, row, reader, scratch, ok);
        if (!ok) return 0.0;
        const expr::BinaryOutcome outcome = expr::apply_binary(static_cast<ast::BinaryOp>(n.code), l, r);
        ok = outcome.ok();
        return outcome.value;
      }
      case ResolvedOp::Call: {
        std::array<double, kPlainArgs> args;
        for (std::uint32_t k = 0; k < n.arg_count; ++k) {
          args[k] = row_at(operands_[n.args + k], row, reader, scratch, ok);
          if (!ok) return 0.0;
        }
        double v = 0.0;
        ok = reader.try_call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b,
                             std::span<const double>(args.data(), n.arg_count), v);
        return v;
      }
      case ResolvedOp::Const:
      case ResolvedOp::Fail:
      case ResolvedOp::Exists:
        break;  // not reached: a constant reads no Var, a batch form has no Fail or Exists
    }
    ok = false;
    return 0.0;
  }

  bool chain_ = false;
  std::uint32_t chain_var_ = 0;
  std::vector<ChainStep> chain_steps_;  // bottom up

  std::vector<Node> nodes_;             // nodes_[0] is the root
  std::vector<std::uint32_t> operands_;  // the operands of calls, call by call
  std::vector<ExecError> errors_;        // the errors of Fail leaves
  AttrNames attrs_;
  bool batch_ = false;  // no Fail or Exists, at most kPlainNodes nodes and kPlainArgs per call
  bool plain_ = false;  // the same, and at least 2 nodes
};

}  // namespace nivorel::engine::expr_eval
