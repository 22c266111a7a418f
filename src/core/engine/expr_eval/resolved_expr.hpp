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
    for (std::size_t i = nodes_.size(); i-- > 0;) {
      const Node& n = nodes_[i];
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

 private:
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
    if (n.op == ResolvedOp::Call || n.op == ResolvedOp::Fail) {
      n.args = static_cast<std::uint32_t>(operands_.size());
      n.arg_count = static_cast<std::uint32_t>(operands.size());
      operands_.insert(operands_.end(), operands.begin(), operands.end());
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

  std::vector<Node> nodes_;             // nodes_[0] is the root
  std::vector<std::uint32_t> operands_;  // the operands of calls, call by call
  std::vector<ExecError> errors_;        // the errors of Fail leaves
  AttrNames attrs_;
  bool batch_ = false;  // no Fail or Exists, at most kPlainNodes nodes and kPlainArgs per call
  bool plain_ = false;  // the same, and at least 2 nodes
};

}  // namespace nivorel::engine::expr_eval
