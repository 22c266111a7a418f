// A rule expression (a where clause, an action's value) resolved against the
// names of one pass: the engine's resolved form
// (core/engine/expr_eval/resolved_expr.hpp) with the rule resolver.
//
// Names are looked up once, in this order: the let values set before the
// expression (the latest of a name), the globals (the flow's imported
// metric values, the last of a name: a constant), the node variables, the
// edge variables (each read as its id, a number); any other name fails with
// Internal "unbound variable '{}'" where it stands. A bare field access
// fails with Internal "bare field access not supported; use E[Node.attr]:
// {target}". Every call of a rule built-in becomes a RuleCall (below) whose
// argument shapes, node and edge variables and literal arguments are
// checked here, once; a call that cannot succeed (an unknown function, a
// named first argument, a bad shape, an unbound variable) becomes a Fail
// leaf that fires its error after the arguments the call evaluates before
// it. An exists subquery of a where clause (not inside a call's argument)
// becomes an ExistsSite the where evaluator answers; anywhere else it fails
// with Internal "Exists subqueries must be handled by RuleExprContext".
//
// The call's checks and their order, the messages and what each built-in
// reads are those of the rule built-ins: rule_calls.hpp evaluates what is
// left once the arguments are known.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/expr_eval/resolved_expr.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/bindings.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"

namespace nivorel::engine::rule_exec {

// The names an expression can read, in lookup order.
struct ExprScope {
  std::span<const std::string_view> locals;  // let values present, in their list's order
  std::span<const NamedValue> globals;
  std::span<const std::string_view> nodes;   // node variables, in binding order
  std::span<const std::string_view> edges;   // edge variables, in binding order
};

// One resolved call of a rule built-in: what is left to do once its
// arguments are evaluated.
struct RuleCall {
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // A node field (NodeVar.attr) or a side of a probabilistic comparison.
  struct Side {
    enum class Kind : std::uint8_t { None, Number, Attr, Bad };
    Kind kind = Kind::None;
    std::uint32_t slot = 0;      // Attr: the node variable's slot
    std::uint32_t attr = 0;      // Attr: the attribute's index
    double value = 0.0;          // Number
    std::uint32_t error = kNone;  // Bad: the side's shape error
  };

  builtins::BuiltinId id{};
  Side x;                       // the node field or node variable; a comparison's left side
  Side y;                       // cov, corr: the second field; a comparison's right side
  std::uint32_t edge = kNone;   // the edge variable's slot (prob, credible, weight)
  bool comparison = false;      // prob, prob_correlated, credible: the event is a comparison
  ast::BinaryOp op{};           // the comparison's operator
  double z = 0.0;               // quantile, ci_lo, ci_hi: the z of the literal p
  std::uint32_t p_arg = kNone;    // credible: the operand that gives p
  std::uint32_t rho_arg = kNone;  // prob_correlated, credible: the operand that gives rho
  std::uint32_t num_arg = kNone;  // degree: min_prob; winner: epsilon
  std::uint32_t error = kNone;    // a shape error checked after the call's value checks
  std::string_view edge_type;     // entropy, winner
};

class RuleExpr;

// An exists subquery of a where clause: its candidates agree with the outer
// row's bindings, and its where clause (resolved against the subquery's
// bindings: the outer row with the pattern's variables set) decides.
struct ExistsSite {
  const ast::ExprAst::Exists* exists = nullptr;
  std::optional<std::uint32_t> outer_src;   // the source variable's slot in the outer row
  std::optional<std::uint32_t> outer_dst;
  std::optional<std::uint32_t> outer_edge;
  std::uint32_t src_slot = 0;  // where the candidate's src, dst and edge go in the inner row
  std::uint32_t dst_slot = 0;
  std::uint32_t edge_slot = 0;
  std::vector<std::string_view> node_names;  // the inner row's names
  std::vector<std::string_view> edge_names;
  std::unique_ptr<RuleExpr> where;  // none without a where clause
};

class RuleExpr {
 public:
  // The kinds of a resolved variable (the Var leaf's code).
  enum class VarKind : std::uint8_t { Local, Node, Edge };

  RuleExpr();
  // `answers_exists`: a where clause, whose exists subqueries (outside call
  // arguments) the where evaluator answers.
  RuleExpr(const ast::ExprAst& expr, const ExprScope& scope, bool answers_exists = false);
  RuleExpr(RuleExpr&&) noexcept;
  RuleExpr& operator=(RuleExpr&&) noexcept;
  ~RuleExpr();

  // The attribute names the calls read, by attribute index.
  std::span<const std::string_view> attrs() const { return form_.attrs(); }
  // The node slots whose attributes are read.
  std::span<const std::uint32_t> mean_nodes() const { return mean_nodes_; }
  // Whether prob() or credible() reads the probability of the edge bound
  // at `slot`.
  bool reads_edge_prob(std::uint32_t slot) const {
    return std::find(prob_slots_.begin(), prob_slots_.end(), slot) != prob_slots_.end();
  }
  // Whether a call reads more than the mean of attribute `attr` (its
  // precision).
  bool reads_precision(std::uint32_t attr) const {
    return std::find(precision_attrs_.begin(), precision_attrs_.end(), attr) != precision_attrs_.end();
  }
  // The resolved calls, in the order the resolver met them.
  std::span<const RuleCall> calls() const { return calls_; }
  // The position in calls() of `call`, one of them (readers get the call
  // itself and keep what they know of it by position).
  std::size_t call_index(const RuleCall& call) const { return static_cast<std::size_t>(&call - calls_.data()); }
  // The shape errors the calls check after their value checks.
  std::span<const errors::ExecError> call_errors() const { return errors_; }
  std::span<const std::unique_ptr<ExistsSite>> exists_sites() const { return exists_; }

  // The value. `Reader` supplies:
  //   graph::NodeId node(std::uint32_t slot); graph::EdgeId edge(std::uint32_t slot);
  //   double local(std::uint32_t slot);
  //   ExecResult<double> call(const RuleCall& call, std::span<const double> args);
  //   ExecResult<double> exists(const ExistsSite& site);  // a where clause's
  // and optionally, to be evaluated on the plain road first,
  //   bool try_call(const RuleCall& call, std::span<const double> args, double& out);
  // which sets `out` to what call() would give and returns true, or
  // returns false.
  template <class Reader>
  errors::ExecResult<double> eval(Reader& reader) const {
    Adapter<Reader> adapter{*this, reader};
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
  //   double local(std::uint32_t slot);  // or local(slot, row)
  //   bool call_rows(const RuleCall& call, std::span<const double* const> args,
  //                  std::size_t rows, double* out);
  // the last answering as try_call would for every row, or returning false.
  template <class Reader>
  bool eval_rows(std::size_t rows, Reader& reader, std::span<double> scratch) const {
    BatchAdapter<Reader> adapter{*this, reader};
    return form_.eval_rows(rows, adapter, scratch);
  }

 private:
  // The engine's reader interface over a rule reader.
  template <class Reader>
  struct Adapter {
    const RuleExpr& self;
    Reader& r;
    double var(std::uint8_t kind, std::uint32_t slot) {
      switch (static_cast<VarKind>(kind)) {
        case VarKind::Local: return r.local(slot);
        case VarKind::Node: return static_cast<double>(r.node(slot).value);
        case VarKind::Edge: break;
      }
      return static_cast<double>(r.edge(slot).value);
    }
    errors::ExecResult<double> call(builtins::BuiltinId, std::uint32_t at, std::uint32_t,
                                    std::span<const double> args) {
      return r.call(self.calls_[at], args);
    }
    errors::ExecResult<double> exists(std::uint32_t at) { return r.exists(*self.exists_[at]); }
    bool try_call(builtins::BuiltinId, std::uint32_t at, std::uint32_t, std::span<const double> args,
                  double& out)
      requires requires(const RuleCall& c) {
        { r.try_call(c, args, out) } -> std::same_as<bool>;
      }
    {
      return r.try_call(self.calls_[at], args, out);
    }
  };
  template <class Reader>
  struct BatchAdapter {
    const RuleExpr& self;
    Reader& r;
    void var_rows(std::uint8_t kind, std::uint32_t slot, std::size_t rows, double* out) {
      for (std::size_t row = 0; row < rows; ++row) {
        switch (static_cast<VarKind>(kind)) {
          case VarKind::Local:
            // A reader whose rows carry let values of their own reads them by row.
            if constexpr (requires { r.local(slot, row); }) {
              out[row] = r.local(slot, row);
            } else {
              out[row] = r.local(slot);
            }
            break;
          case VarKind::Node: out[row] = static_cast<double>(r.node(slot, row).value); break;
          case VarKind::Edge: out[row] = static_cast<double>(r.edge(slot, row).value); break;
        }
      }
    }
    bool call_rows(builtins::BuiltinId, std::uint32_t at, std::uint32_t,
                   std::span<const double* const> args, std::size_t rows, double* out) {
      return r.call_rows(self.calls_[at], args, rows, out);
    }
  };
  struct Resolver;

  expr_eval::ResolvedExpr form_;
  std::vector<RuleCall> calls_;
  std::vector<errors::ExecError> errors_;
  std::vector<std::unique_ptr<ExistsSite>> exists_;
  std::vector<std::uint32_t> mean_nodes_;
  std::vector<std::uint32_t> prob_slots_;       // edge slots prob() and credible() read
  std::vector<std::uint32_t> precision_attrs_;  // attributes read beyond their means
};

}  // namespace nivorel::engine::rule_exec
