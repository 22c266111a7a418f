// A rule expression resolved against the names of one pass: what each
// variable reads (a let value, a bound node or edge, or a global's value),
// and which common built-in calls read which attribute of which bound node.
//
// Resolution happens once per pass; evaluating then reads bindings and let
// values by position and attributes through a reader that knows them by
// index, instead of searching by name for every read. It keeps the
// evaluator's meaning exactly: operands left first, both always evaluated,
// the shared operator functions, and every part that is not resolved here
// (an unbound name, an exists subquery, a call of another shape or another
// built-in) is evaluated from its tree as before, in the same place of the
// walk, so values and errors come out the same.
//
// The resolved forms:
// - a number, a boolean, or a name that resolves to a global: a constant;
// - a name that resolves to a let value, a node or an edge: its position;
// - E[v.attr] with v a node variable and no named first argument: the
//   reader's mean of attribute `attr` of v's node (graph.expectation);
// - prob(e) with e an edge variable and no named first argument: the
//   reader's existence probability of e's edge (graph.prob_mean);
// - unary and binary operators over resolved operands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/rule_expr_context.hpp"
#include "frontend/ast/expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::rule_exec {

// The names an expression can read, in lookup order.
struct ExprScope {
  std::span<const std::string_view> locals;  // let values present, in their list's order
  std::span<const NamedValue> globals;
  std::span<const std::string_view> nodes;   // node variables, in binding order
  std::span<const std::string_view> edges;   // edge variables, in binding order
};

class ResolvedExpr {
 public:
  enum class Op : std::uint8_t { Const, Local, NodeVar, EdgeVar, Unary, Binary, Mean, EdgeProb, Tree };
  struct Node {
    Op op;
    std::uint8_t code = 0;  // Unary: ast::UnaryOp; Binary: ast::BinaryOp
    std::uint32_t a = 0;    // slot; Unary: operand; Binary: left operand
    std::uint32_t b = 0;    // Binary: right operand; Mean: attribute index
    double value = 0.0;     // Const
    const ast::ExprAst* expr = nullptr;  // the tree this node stands for
  };

  ResolvedExpr() = default;
  ResolvedExpr(const ast::ExprAst& expr, const ExprScope& scope);

  // The attribute names Mean nodes read, by attribute index.
  std::span<const std::string_view> attrs() const { return attrs_; }
  // The node slots whose attributes Mean nodes read.
  std::span<const std::uint32_t> mean_nodes() const { return mean_nodes_; }
  // Whether the probability of the edge bound at `slot` is read.
  bool reads_edge_prob(std::uint32_t slot) const {
    return std::find(prob_slots_.begin(), prob_slots_.end(), slot) != prob_slots_.end();
  }

  // The value. `Reader` supplies:
  //   graph::NodeId node(std::uint32_t slot); graph::EdgeId edge(std::uint32_t slot);
  //   double local(std::uint32_t slot);
  //   ExecResult<double> mean(std::uint32_t attr, graph::NodeId node);
  //   ExecResult<double> edge_prob(graph::EdgeId edge);
  //   ExecResult<double> tree(const ast::ExprAst& expr);  // the unresolved way
  template <class Reader>
  ExecResult<double> eval(Reader& reader) const {
    return eval_at(0, reader);
  }

 private:
  std::uint32_t add(const ast::ExprAst& expr, const ExprScope& scope);
  std::uint32_t attr_index(std::string_view name);

  template <class Reader>
  ExecResult<double> eval_at(std::uint32_t i, Reader& reader) const {
    const Node& n = nodes_[i];
    switch (n.op) {
      case Op::Const:
        return n.value;
      case Op::Local:
        return reader.local(n.a);
      case Op::NodeVar:
        return static_cast<double>(reader.node(n.a).value);
      case Op::EdgeVar:
        return static_cast<double>(reader.edge(n.a).value);
      case Op::Unary: {
        NIVOREL_ASSIGN_OR_RETURN(double v, eval_at(n.a, reader));
        return expr::apply_unary(static_cast<ast::UnaryOp>(n.code), v);
      }
      case Op::Binary: {
        ExecResult<double> l = eval_at(n.a, reader);
        if (!l) return l;
        ExecResult<double> r = eval_at(n.b, reader);
        if (!r) return r;
        return expr_eval::eval_binary_op(static_cast<ast::BinaryOp>(n.code), *l, *r);
      }
      case Op::Mean:
        return reader.mean(n.b, reader.node(n.a));
      case Op::EdgeProb:
        return reader.edge_prob(reader.edge(n.a));
      case Op::Tree:
        break;
    }
    return reader.tree(*n.expr);
  }

  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::vector<std::string_view> attrs_;
  std::vector<std::uint32_t> mean_nodes_;
  std::vector<std::uint32_t> prob_slots_;  // edge slots EdgeProb nodes read
};

}  // namespace nivorel::engine::rule_exec
