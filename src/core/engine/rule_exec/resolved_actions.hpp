// The actions of a rule resolved once per pass against the pass's match
// layout: each action's variable by position in the match row, each value
// expression resolved (resolved_expr.hpp) with the let values that the
// earlier actions of a match have set by then. Running them for one match
// does, in order: for each action, its variable (an unbound one fails with
// Internal "unknown node var '{}'" / "unknown edge var '{}'"), then its
// value, then the graph's change; the first error ends the match. Values
// are read from the graph as the earlier actions and matches left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/match_bindings.hpp"
#include "core/engine/rule_exec/match_set.hpp"
#include "core/engine/rule_exec/rule_expr.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

// A nudge's variance clause as the graph takes it; none keeps the precision.
graph::VarianceChange variance_change(const std::optional<ast::VarianceSpec>& spec);

class ResolvedActions {
 public:
  // Attribute names are resolved against `graph`'s symbols: run on it, or
  // on a graph that shares or copied its base.
  ResolvedActions(std::span<const ast::ActionStmt> actions, const MatchLayout& layout,
                  std::span<const NamedValue> globals, const graph::BeliefGraph& graph);

  // Runs the actions for match i of `matches` on `graph` (changed in place;
  // attribute updates are written into its base, not logged). `locals` is
  // scratch space, emptied first.
  errors::ExecResult<void> run(graph::BeliefGraph& graph, const MatchSet& matches, std::size_t i,
                               LetValues& locals) const;

  // Hints that match i's actions will soon read and change `graph`'s
  // records of the nodes they name: stage 0 fetches the node records,
  // stage 1 (later, once those have arrived) their attribute lists.
  void prefetch(const graph::BeliefGraph& graph, const MatchSet& matches, std::size_t i,
                int stage) const;

  // Calls on_attr(node, attr) for each attribute and on_edge(edge) for
  // each edge that match i's actions change, before they run (an action
  // whose variable is unbound fails before it changes anything).
  template <class OnAttr, class OnEdge>
  void for_each_target(const MatchSet& matches, std::size_t i, OnAttr on_attr, OnEdge on_edge) const {
    for (const Step& step : steps_) {
      if (!step.slot) continue;
      switch (step.action->kind()) {
        case ast::ActionStmt::Kind::Let:
          break;
        case ast::ActionStmt::Kind::SetExpectation:
        case ast::ActionStmt::Kind::NonBayesianNudge:
        case ast::ActionStmt::Kind::SoftUpdate:
          on_attr(matches.node(i, *step.slot), step.attr);
          break;
        case ast::ActionStmt::Kind::ForceAbsent:
        case ast::ActionStmt::Kind::Delete:
        case ast::ActionStmt::Kind::Suppress:
          on_edge(matches.edge(i, *step.slot));
          break;
      }
    }
  }

 private:
  struct Step {
    const ast::ActionStmt* action;
    std::string_view var;               // the action's node or edge variable; empty for let
    std::optional<std::uint32_t> slot;  // the action's variable in the match row; none: unbound
    std::optional<RuleExpr> value;      // the action's expression, when it has one
    graph::BeliefGraph::AttrRef attr;   // the attribute a node action changes
    std::vector<graph::BeliefGraph::AttrRef> reads;  // value->attrs(), resolved
  };
  struct Reader;

  std::vector<Step> steps_;
  std::vector<std::uint32_t> node_slots_;  // nodes whose attributes the actions read or change
  std::span<const NamedValue> globals_;
  std::size_t node_count_ = 0;  // node slots come first in a match row
};

}  // namespace nivorel::engine::rule_exec
