// A rule expression resolved against the names of one pass (the engine's
// resolved form, core/engine/expr_eval/resolved_expr.hpp, with the rule
// resolver): what each variable reads (a let value, a bound node or edge, or
// a global's value), and which common built-in calls read which attribute
// of which bound node.
//
// The resolved leaves:
// - a number, a boolean, or a name that resolves to a global: a constant;
// - a name that resolves to a let value, a node or an edge: its position;
// - E[v.attr] with v a node variable and no named first argument: the
//   reader's mean of attribute `attr` of v's node (graph.expectation);
// - prob(e) with e an edge variable and no named first argument: the
//   reader's existence probability of e's edge (graph.prob_mean).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/rule_expr_context.hpp"
#include "frontend/ast/expr.hpp"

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
  // The kinds of a resolved variable (the Var leaf's code).
  enum class VarKind : std::uint8_t { Local, Node, Edge };

  ResolvedExpr() = default;
  ResolvedExpr(const ast::ExprAst& expr, const ExprScope& scope);

  // The attribute names mean reads, by attribute index.
  std::span<const std::string_view> attrs() const { return form_.attrs(); }
  // The node slots whose attributes are read.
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
  // and optionally, to be evaluated on the plain road first (see
  // core/engine/expr_eval/resolved_expr.hpp), both of
  //   bool try_mean(std::uint32_t attr, graph::NodeId node, double& out);
  //   bool try_edge_prob(graph::EdgeId edge, double& out);
  // which set `out` to what mean() or edge_prob() would give and return
  // true, or return false.
  template <class Reader>
  ExecResult<double> eval(Reader& reader) const {
    Adapter<Reader> adapter{reader};
    return form_.eval(adapter);
  }

  // The batch road (see core/engine/expr_eval/resolved_expr.hpp).
  static constexpr std::size_t kBatchRows = expr_eval::ResolvedExpr::kBatchRows;
  bool batches() const { return form_.batches(); }
  std::size_t batch_scratch() const { return form_.batch_scratch(); }
  // The values of `rows` rows in scratch[0, rows), or false when the batch
  // gives up. `Reader` supplies:
  //   graph::NodeId node(std::uint32_t slot, std::size_t row);
  //   graph::EdgeId edge(std::uint32_t slot, std::size_t row);
  //   double local(std::uint32_t slot);
  //   bool mean_rows(std::uint32_t attr, std::uint32_t slot, std::size_t rows, double* out);
  //   bool edge_prob_rows(std::uint32_t slot, std::size_t rows, double* out);
  // the last two answering as try_mean and try_edge_prob would for every
  // row, or returning false.
  template <class Reader>
  bool eval_rows(std::size_t rows, Reader& reader, std::span<double> scratch) const {
    BatchAdapter<Reader> adapter{reader};
    return form_.eval_rows(rows, adapter, scratch);
  }

 private:
  // The engine's reader interface over a rule reader.
  template <class Reader>
  struct Adapter {
    Reader& r;
    double var(std::uint8_t kind, std::uint32_t slot) {
      switch (static_cast<VarKind>(kind)) {
        case VarKind::Local: return r.local(slot);
        case VarKind::Node: return static_cast<double>(r.node(slot).value);
        case VarKind::Edge: break;
      }
      return static_cast<double>(r.edge(slot).value);
    }
    ExecResult<double> call(builtins::BuiltinId id, std::uint32_t slot, std::uint32_t attr) {
      if (id == builtins::BuiltinId::E) return r.mean(attr, r.node(slot));
      return r.edge_prob(r.edge(slot));
    }
    ExecResult<double> tree(const ast::ExprAst& e) { return r.tree(e); }
    bool try_call(builtins::BuiltinId id, std::uint32_t slot, std::uint32_t attr, double& out)
      requires requires(graph::NodeId n, graph::EdgeId e) {
        { r.try_mean(attr, n, out) } -> std::same_as<bool>;
        { r.try_edge_prob(e, out) } -> std::same_as<bool>;
      }
    {
      if (id == builtins::BuiltinId::E) return r.try_mean(attr, r.node(slot), out);
      return r.try_edge_prob(r.edge(slot), out);
    }
  };
  template <class Reader>
  struct BatchAdapter {
    Reader& r;
    void var_rows(std::uint8_t kind, std::uint32_t slot, std::size_t rows, double* out) {
      for (std::size_t row = 0; row < rows; ++row) {
        switch (static_cast<VarKind>(kind)) {
          case VarKind::Local: out[row] = r.local(slot); break;
          case VarKind::Node: out[row] = static_cast<double>(r.node(slot, row).value); break;
          case VarKind::Edge: out[row] = static_cast<double>(r.edge(slot, row).value); break;
        }
      }
    }
    bool call_rows(builtins::BuiltinId id, std::uint32_t slot, std::uint32_t attr, std::size_t rows,
                   double* out) {
      if (id == builtins::BuiltinId::E) return r.mean_rows(attr, slot, rows, out);
      return r.edge_prob_rows(slot, rows, out);
    }
  };
  struct Resolver;

  expr_eval::ResolvedExpr form_;
  std::vector<std::uint32_t> mean_nodes_;
  std::vector<std::uint32_t> prob_slots_;  // edge slots prob() reads
};

}  // namespace nivorel::engine::rule_exec
