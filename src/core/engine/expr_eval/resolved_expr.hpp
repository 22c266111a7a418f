// An expression resolved once against what stays fixed while it is
// evaluated many times: the names of a rule pass, the edge of a prune
// predicate, the node and metric variables of an aggregate. Evaluation then
// reads variables by position and calls built-ins by BuiltinId, instead of
// searching by name and re-checking argument shapes at every node or edge.
//
// The walk is the evaluator's own (eval_expr_core): operands left first,
// both always evaluated, the shared operators, a refused binary operation
// worded by the reader's `refused` hook when it has one. Every part the
// resolver does not claim (an unbound name, an exists subquery, a bare field
// access, a call of another shape or another built-in) stays a Tree node and
// is evaluated from its tree by the context's own walk, in the same place of
// the walk, so values and errors come out the same.
//
// A resolver (one per kind of expression) claims leaves:
//   std::optional<ResolvedLeaf> var(std::string_view name);
//   std::optional<ResolvedLeaf> call(const ast::ExprAst::Call& call, AttrNames& attrs);
// A claimed variable is a constant or a Var leaf; a claimed call is a Call
// leaf whose `code` is its BuiltinId and whose operands the resolver chose
// (a slot, an attribute index from `attrs`).
//
// A reader (one per evaluation site) supplies:
//   double var(std::uint8_t code, std::uint32_t slot);
//   ExecResult<double> call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b);
//   ExecResult<double> tree(const ast::ExprAst& expr);  // the unresolved way
// and, optionally, ExecError refused(outcome, op, left, right).
//
// A reader may also offer
//   bool try_call(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b, double& out);
// which sets `out` to the value call() would give and returns true, or
// returns false when it cannot tell cheaply (a miss, an error). A form of 2
// to kPlainNodes nodes, none of them Tree, is then first evaluated on the
// plain road: the same walk with doubles only, no ExecResult built at any
// node. The road gives up at the first call try_call does not answer and
// the first binary operation the shared operators refuse; the row is then
// evaluated again on the full road, which gives the exact value or error.
// Every part of a resolved form only reads, so reading a row twice cannot be
// seen; the plain road's arithmetic is the shared operators on the same
// operands in the same order, so a value it gives is the full road's value,
// bit for bit. A lone leaf stays on the full road, which hands its result on
// as it is. (try_call answers through a double and a bool, not an optional:
// GCC copies an optional<double> as 16 bytes read back from two smaller
// stores, a stall at every call.)
//
// A form of at most kPlainNodes nodes, none of them Tree, can also be
// evaluated for a batch of up to kBatchRows rows at once (eval_rows): node
// by node, children before their parent, each node giving one double per
// row. A batch reader supplies
//   void var_rows(std::uint8_t code, std::uint32_t slot, std::size_t rows, double* out);
//   bool call_rows(builtins::BuiltinId id, std::uint32_t a, std::uint32_t b,
//                  std::size_t rows, double* out);
// where call_rows answers as try_call would for every row, or returns false
// when any row is not answered. The batch gives up as a whole at a call
// not answered and at any binary operation the shared operators refuse; its
// rows are then evaluated one by one on the roads above, which give the
// exact values and errors. Each row sees the shared operators on the same
// operands as on the other roads, so a value the batch gives is theirs, bit
// for bit.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::expr_eval {

enum class ResolvedOp : std::uint8_t { Const, Var, Unary, Binary, Call, Tree };

// A leaf a resolver claims: Const (value), Var (code = the reader's kind of
// variable, a = slot) or Call (code = BuiltinId, a and b as the resolver
// chose).
struct ResolvedLeaf {
  ResolvedOp op = ResolvedOp::Tree;
  std::uint8_t code = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double value = 0.0;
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

// The single positional argument of a call whose first argument is not
// named, or nullptr: the one call shape the resolvers claim.
const ast::ExprAst* only_positional(const ast::ExprAst::Call& call);

template <class Reader>
concept PlainReader = requires(Reader& r, builtins::BuiltinId id, std::uint32_t a, double& out) {
  { r.try_call(id, a, a, out) } -> std::same_as<bool>;
};

class ResolvedExpr {
 public:
  // The most nodes a form evaluated on the plain road may have.
  static constexpr std::size_t kPlainNodes = 32;
  // The most rows of one batch.
  static constexpr std::size_t kBatchRows = 64;

  struct Node {
    ResolvedOp op;
    std::uint8_t code = 0;  // Unary: ast::UnaryOp; Binary: ast::BinaryOp; Var, Call: the leaf's
    std::uint32_t a = 0;    // Var, Call: the leaf's; Unary: operand; Binary: left operand
    std::uint32_t b = 0;    // Binary: right operand; Call: the leaf's
    double value = 0.0;     // Const
    const ast::ExprAst* expr = nullptr;  // the tree this node stands for
  };

  ResolvedExpr() = default;
  template <class Resolver>
  ResolvedExpr(const ast::ExprAst& expr, Resolver& resolver) {
    add(expr, resolver);
    batch_ = nodes_.size() <= kPlainNodes &&
             std::none_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.op == ResolvedOp::Tree; });
    plain_ = batch_ && nodes_.size() > 1;
  }

  // Whether eval_rows can evaluate this form.
  bool batches() const { return batch_; }
  // The doubles eval_rows needs as scratch.
  std::size_t batch_scratch() const { return nodes_.size() * kBatchRows; }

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
          const auto op = static_cast<ast::BinaryOp>(n.code);
          bool ok = true;
          for (std::size_t r = 0; r < rows; ++r) {
            const expr::BinaryOutcome outcome = expr::apply_binary(op, l[r], rv[r]);
            ok &= outcome.ok();
            out[r] = outcome.value;
          }
          if (!ok) return false;
          break;
        }
        case ResolvedOp::Call:
          if (!reader.call_rows(static_cast<builtins::BuiltinId>(n.code), n.a, n.b, rows, out)) return false;
          break;
        case ResolvedOp::Tree:
          return false;  // not reached: a batch form has none
      }
    }
    return true;
  }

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

 private:
  // Depth-first: a node is placed before its operands, so the root is
  // first. Tree depth is bounded where source text enters, as for the
  // evaluator's own walk.
  template <class Resolver>
  std::uint32_t add(const ast::ExprAst& expr, Resolver& resolver) {
    using ast::ExprAst;
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{ResolvedOp::Tree, 0, 0, 0, 0.0, &expr});
    Node n{ResolvedOp::Tree, 0, 0, 0, 0.0, &expr};
    auto take = [&](const std::optional<ResolvedLeaf>& leaf) {
      if (leaf) n = Node{leaf->op, leaf->code, leaf->a, leaf->b, leaf->value, &expr};
    };
    switch (expr.kind()) {
      case ExprAst::Kind::Number:
        take(ResolvedLeaf{ResolvedOp::Const, 0, 0, 0, expr.as<ExprAst::Number>().value});
        break;
      case ExprAst::Kind::Bool:
        take(ResolvedLeaf{ResolvedOp::Const, 0, 0, 0, expr::from_bool(expr.as<ExprAst::Bool>().value)});
        break;
      case ExprAst::Kind::Var:
        take(resolver.var(expr.as<ExprAst::Var>().name));
        break;
      case ExprAst::Kind::Call:
        take(resolver.call(expr.as<ExprAst::Call>(), attrs_));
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
      case ExprAst::Kind::Field:
      case ExprAst::Kind::Exists:
        break;  // the context's own way: its error, or the where clause's subquery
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
        return reader.call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b);
      case ResolvedOp::Tree:
        break;
    }
    return reader.tree(*n.expr);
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
        double v = 0.0;
        ok = reader.try_call(static_cast<builtins::BuiltinId>(n.code), n.a, n.b, v);
        return v;
      }
      case ResolvedOp::Tree:
        break;  // not reached: a plain form has none
    }
    ok = false;
    return 0.0;
  }

  std::vector<Node> nodes_;  // nodes_[0] is the root
  AttrNames attrs_;
  bool batch_ = false;  // no Tree node, at most kPlainNodes nodes
  bool plain_ = false;  // the same, and at least 2 nodes
};

}  // namespace nivorel::engine::expr_eval
