/*
 * A rule expression is evaluated the engine's way, checking that its evaluation roads agree before
 * returning the full walk's result. Locals are folded to one slot per name, node and edge binding
 * names become slot lists, and the expression is resolved once against these together with the
 * globals. The graph's attribute references are then fetched for each attribute the resolved form
 * lists. Reader serves slots and calls to the full walk, PlainReader adds try_call, and RowsReader
 * serves a single batch row. Disagreements are reported as gtest failures; only the full walk's
 * result is returned.
 */
#include "resolved_rule_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/expr/rule_expr.hpp"
#include "core/engine/rule_exec/expr/slot_lists.hpp"

namespace nivorel::engine::testing {
namespace {

using namespace rule_exec;
using errors::ExecResult;

// Slot numbers index the spans in the order their names were handed to ExprScope. Calls go to
// eval_rule_call with the ids that call_ids reads through this reader. An exists site always
// fails, since the where-clause scan is not available here.
struct Reader {
  const RuleExpr& expr;
  std::span<const NodeBinding> nodes;
  std::span<const EdgeBinding> edges;
  const std::vector<double>& locals;
  RuleCallEnv env;
  bool plain;  // offer try_call

  graph::NodeId node(std::uint32_t slot) const { return nodes[slot].id; }
  graph::EdgeId edge(std::uint32_t slot) const { return edges[slot].id; }
  double local(std::uint32_t slot) const { return locals[slot]; }
  ExecResult<double> call(const RuleCall& c, std::span<const double> args) const {
    return eval_rule_call(c, call_ids(c, *this), args, env);
  }
  ExecResult<double> exists(const ExistsSite&) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
};
struct PlainReader : Reader {
  // The error is dropped and false returned.
  bool try_call(const RuleCall& c, std::span<const double> args, double& out) const {
    ExecResult<double> v = call(c, args);
    if (!v) return false;
    out = *v;
    return true;
  }
};
// One row.
struct RowsReader {
  const Reader& r;
  graph::NodeId node(std::uint32_t slot, std::size_t) const { return r.node(slot); }
  graph::EdgeId edge(std::uint32_t slot, std::size_t) const { return r.edge(slot); }
  double local(std::uint32_t slot) const { return r.local(slot); }
  bool call_rows(const RuleCall& c, std::span<const double* const> args, std::size_t rows, double* out) const {
    // The array holds at most 8 argument values for one call; each row's arguments are gathered
    // across the column pointers.
    std::array<double, 8> values{};
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t k = 0; k < args.size(); ++k) values[k] = args[k][row];
      ExecResult<double> v = r.call(c, {values.data(), args.size()});
      if (!v) return false;
      out[row] = *v;
    }
    return true;
  }
};

// The comparison is bitwise, stricter than ==: 0.0 and -0.0 differ, and a NaN matches only the
// same bit pattern.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

ExecResult<double> eval_resolved(const ast::ExprAst& expr, std::span<const NodeBinding> nodes,
                                 std::span<const EdgeBinding> edges, std::span<const NamedValue> locals,
                                 std::span<const NamedValue> globals, const graph::BeliefGraph& graph,
                                 RuleQueryCache* cache) {
  std::vector<std::string_view> local_names;
  std::vector<double> local_values;
  for (const NamedValue& v : locals) {
    // A repeated name overwrites its slot, so the locals k = 1, k = 2 become one slot holding 2.
    if (auto at = position_of(local_names, v.name)) {
      local_values[*at] = v.value;
    } else {
      local_names.push_back(v.name);
      local_values.push_back(v.value);
    }
  }
  std::vector<std::string_view> node_names, edge_names;
  for (const NodeBinding& b : nodes) node_names.push_back(b.name);
  for (const EdgeBinding& b : edges) edge_names.push_back(b.name);
  const RuleExpr resolved(expr, ExprScope{local_names, globals, node_names, edge_names});
  std::vector<graph::BeliefGraph::AttrRef> refs;
  // refs follow the order of resolved.attrs(), which is how the resolved form indexes them.
  for (std::string_view attr : resolved.attrs()) refs.push_back(graph.attr_ref(attr));
  const RuleCallEnv env{graph, cache, refs, resolved.call_errors()};

  Reader full{resolved, nodes, edges, local_values, env, false};
  ExecResult<double> want = resolved.eval(full);
  PlainReader plain{full};
  ExecResult<double> got = resolved.eval(plain);
  EXPECT_EQ(want.has_value(), got.has_value()) << "the plain road";
  if (want && got) {
    EXPECT_TRUE(same(*want, *got)) << "the plain road: " << *want << " vs " << *got;
  } else if (!want && !got) {
    EXPECT_EQ(want.error(), got.error()) << "the plain road";
  }
  // The batch road is tried only when the form batches. If eval_rows declines, nothing is checked.
  // If it answers, the full walk must have succeeded with a bitwise-equal value.
  if (resolved.batches()) {
    std::vector<double> scratch(resolved.batch_scratch());
    RowsReader rows{full};
    if (resolved.eval_rows(1, rows, scratch)) {
      EXPECT_TRUE(want.has_value()) << "the batch road answered a row that fails";
      if (want) {
        EXPECT_TRUE(same(*want, scratch[0])) << "the batch road: " << *want << " vs " << scratch[0];
      }
    }
  }
  // The full walk's result is returned even when a road disagreed; the test only sees the EXPECT
  // failures.
  return want;
}

}  // namespace nivorel::engine::testing
